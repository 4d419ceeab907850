#pragma once
// The real engine behind run control: AutomationEngine as a RunEngine.
//
// The window and the worker share the engine only through this adapter:
// - entries the window writes into the engine's `config` while the run is under way are kept in
//   a mailbox and copied into `config` on the run's own thread (before the batch, before every
//   line the engine logs on that thread, and after the batch), so the worker never reads the
//   record while another thread changes it;
// - the browser session and the recorder are read on the run's thread and published to the
//   window under a lock;
// - a stop is latched: once the window cleared the run flag, the run does not begin, and a run
//   that set its flag again at its start has it cleared again at its next log line;
// - the engine's clean-up, its recording stops, the learned-field flush and the closing of a
//   left-over browser are serialised with one another.
#include "app/run_control.h"

namespace quorrel::engine {
struct EngineOptions;
}

namespace quorrel::app {

// The options the program builds every engine with: the live service clients (chat client,
// image processor) and every domain module, so that each neighbour of the engine is supplied.
engine::EngineOptions program_engine_options();

// Builds an AutomationEngine for each run from program_engine_options(); `adjust` may change the
// engine's options (tests). A neighbour left unsupplied makes the build throw (a failed run).
RunEngineFactory make_automation_engine_factory(std::function<void(engine::EngineOptions&)> adjust = {});

}  // namespace quorrel::app
