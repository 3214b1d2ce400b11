/*
 * Registers the timer and input devices on the first call alone, even when several threads make
 * it.
 */
#include "standard.h"

namespace host {

void RegisterStandardDevices()
{
    static const bool registered = [] {
        RegisterDevice("timer.device", 50, &TimerDevice());
        RegisterDevice("input.device", 50, &InputDevice());
        return true;
    }();
    (void)registered;
}

} // namespace host
