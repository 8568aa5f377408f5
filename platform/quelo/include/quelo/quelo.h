#pragma once

// Everything that generated type libraries use.

#include "quelo/any.h"
#include "quelo/array.h"
#include "quelo/dynamic_data.h"
#include "quelo/enum_ops.h"
#include "quelo/invoke.h"
#include "quelo/managed_object.h"
#include "quelo/method_fault.h"
#include "quelo/mo_ref.h"
#include "quelo/primitive.h"
#include "quelo/type_info.h"
#include "quelo/types.h"
#include "quelo/value.h"
