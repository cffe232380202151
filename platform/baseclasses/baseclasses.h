// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once
#include "formats.h"
#include "media_guids.h"
#include "media_type.h"
#include "../com/unknown_base.h"
