// The devices every program of the host has: timer.device and input.device.
#ifndef HOST_DEVICES_STANDARD_H
#define HOST_DEVICES_STANDARD_H

#include "internal.h"

namespace host {

DeviceImpl &TimerDevice();
DeviceImpl &InputDevice();

} // namespace host

#endif
