// SPDX-License-Identifier: LGPL-2.1-or-later
// The COM core in one include.
#pragma once
#include "bstr.h"
#include "class_registry.h"
#include "com_error.h"
#include "comptr.h"
#include "guid.h"
#include "hresult.h"
#include "types.h"
#include "unknown.h"
#include "variant.h"
#include "task_memory.h"
#include "moniker.h"
