// The USB ids of each camera family live with the other values drivers and simulator share.
#pragma once

#include "telvane/usb/constants.h"
