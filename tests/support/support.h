// Test support: fakes of the platform boundary and signal helpers.
#pragma once

#include "fake_platform.h"
