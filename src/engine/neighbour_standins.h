#pragma once
// Neutral stand-ins for the engine's neighbours: every operation does nothing and answers the
// "nothing done / nothing found" value (false, "", none, an empty record or list). The engine
// runs with them until the domain modules are plugged in.
#include "engine/neighbours.h"

namespace quorrel::engine {

// A Neighbours with a stand-in for every member.
Neighbours standin_neighbours();
// Sets a stand-in into every member that is still empty.
void fill_missing_neighbours(Neighbours& n);

// The stand-in recorder factory refuses to create a recorder (the recorder module is missing),
// so a run with the recording switch on logs that the recording could not be set up.
inline constexpr const char* RECORDER_MISSING_TEXT = "录屏模块未接入";

}  // namespace quorrel::engine
