#pragma once
// Neutral neighbours for test engines: every operation does nothing and answers the "nothing
// done / nothing found" value (false, "", none, an empty record or list). A test engine built
// without some domain module gets these for the neighbours it does not supply; the program
// supplies every neighbour itself.
#include "engine/automation_engine.h"
#include "engine/neighbours.h"

namespace quorrel::test {

// A Neighbours with a stand-in for every member.
engine::Neighbours standin_neighbours();
// Sets a stand-in into every member that is still empty.
void fill_missing_neighbours(engine::Neighbours& n);
// The options with a stand-in for every neighbour they leave empty. An installer of the options
// still replaces the stand-in of its neighbour.
engine::EngineOptions with_standins(engine::EngineOptions options = {});

// The stand-in recorder factory refuses to create a recorder (no recorder module), so a run with
// the recording switch on logs that the recording could not be set up.
inline constexpr const char* RECORDER_MISSING_TEXT = "录屏模块未接入";

}  // namespace quorrel::test
