#pragma once

// The global operator new of this test executable, able to fail one chosen
// allocation: the throwing forms then throw std::bad_alloc, the nothrow
// forms return null. Every other allocation goes to malloc, so the leak
// checker still sees every block.

#include <cstddef>

namespace kova {
namespace test {

// Fails the n-th allocation from now (1: the next one); 0 fails none.
// Either way, counting starts again from 0.
void FailAllocation(long n);

// Fails the first allocation of at least `bytes` from now, and none after
// it; counting starts again from 0.
void FailAllocationOfAtLeast(std::size_t bytes);

// Allocations since the last FailAllocation call.
long AllocationCount();

// Whether the chosen allocation has come (and failed).
bool AllocationFailed();

// Whether that allocation was a nothrow one (its caller sees null and may
// well do without it).
bool FailedAllocationWasNothrow();

// Fails the n-th allocation of its scope, and none after it.
class FailingAllocationScope {
public:
    explicit FailingAllocationScope(long n) { FailAllocation(n); }
    ~FailingAllocationScope() { FailAllocation(0); }
    FailingAllocationScope(const FailingAllocationScope&) = delete;
    FailingAllocationScope& operator=(const FailingAllocationScope&) = delete;
};

} // namespace test
} // namespace kova
