// The recording host of the C++ unit tests: console text is kept in a
// buffer, errors stay C++ exceptions, R_alloc memory is kept until reset.
#ifndef TAVRIN_TEST_HOST_H
#define TAVRIN_TEST_HOST_H

#include <string>

namespace test_host {

// Everything printed through tavrin::console since the last take.
std::string take_console();
// Every warning raised through tavrin::warning since the last take, one per
// line.
std::string take_warnings();
// Releases the transient allocations (what R does when a .C call returns).
void release_transient();
// Number of check_interrupt calls since the last reset; when
// interrupt_after >= 0, the call with that index throws an interrupt.
extern int interrupt_calls;
extern int interrupt_after;

}  // namespace test_host

#endif
