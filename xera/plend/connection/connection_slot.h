#pragma once

#include "lindrel/ref.h"
#include "xeraplend/plend_connection.h"

namespace XeraMgmt {

// The slot that holds the process's connection once it is made. The module never empties it; a test
// program that starts a host agent for each of its tests does, between them, once the connection is
// closed and nothing calls through it (plendtesting/local_agent.h).
Lindrel::Ref<PlendConnection>& PlendConnectionSlot();

}  // namespace XeraMgmt
