// The platform layer in one include.
#pragma once
#include "platform/frame.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/stream.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/window.h"
