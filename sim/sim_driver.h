// The simulated adapter as a driver of the adapter table, "sim". The adapter library does not
// know it: a program that offers -Asim registers it at start-up (AdapterRegister), before any
// switch is read, so that only the programs and tests carry the simulator.
#pragma once

#include "adapter/adapter.h"

extern const AdapterDriver kSimDriver;
