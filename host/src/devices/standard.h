// The devices every program of the host has: timer.device and input.device.
#ifndef HOST_DEVICES_STANDARD_H
#define HOST_DEVICES_STANDARD_H

#include "internal.h"

namespace host {

// Registers timer.device and input.device once. Every device control
// function (clock, input log, disk units) calls it, and so does a static
// initializer, so the devices exist before any OpenDevice of a program that
// links this part of the library, whatever order the statics run in.
void RegisterStandardDevices();

DeviceImpl &TimerDevice();
DeviceImpl &InputDevice();

} // namespace host

#endif
