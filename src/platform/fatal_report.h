#pragma once
// Last-resort reports of errors that nothing else catches: an exception that reaches
// std::terminate and the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). The report
// names the error and holds the stack at that point; it never holds the program's data.
#include <exception>
#include <filesystem>
#include <string>

namespace quorrel::platform {

// Writes a report of every error that nothing else catches into `report_file` (replacing its
// content; a failed write is ignored), then lets the default handling go on: an uncaught
// exception is printed by the runtime and the process aborts; a fatal signal ends the process
// as it would have. A later call replaces the file name.
void install_last_resort_handler(const std::filesystem::path& report_file);

// The calling thread's stack, one frame a line ("#0 function+offset [address] (module)"),
// innermost first, leaving out `skip` frames above the caller.
std::string current_stack_trace(int skip = 0);

// "<type>: <message>" of an exception (the type demangled); "unknown exception" when it is not
// derived from std::exception.
std::string describe_exception(const std::exception_ptr& error);

}  // namespace quorrel::platform
