// The once-per-process check that the host lays out its array objects the way direct element
// access expects, and that access itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/rb.h"

// Outcome of the check: started in this process / passed. [main]
extern uint8_t ArrayAccessTested;
extern uint8_t ArrayAccessSuccess;

// [main] [no refs] Runs the check the first time it is consulted; true when direct access may be
// used.
bool ArrayAccessAllowed();

// [main] [borrows] The tests on one host Integer array (nil allowed); sets ArrayAccessSuccess when
// all pass.
void TestArray(REALarray array);

// Where the accepted layout keeps the fields, by host version.
struct ArrayLayoutOffsets {
  size_t refCount;
  size_t storage;
  size_t dimensions;
  size_t dimensionsWidth;  // 8 from host 2021.0 on, 4 before
  size_t upperBound;       // 32 bits
};
// [any] [no refs]
ArrayLayoutOffsets ArrayLayoutFor(double hostVersion);

// [main] [returns borrowed] The element storage of an array object and the upper bound its header
// records, read directly. Only meaningful once the check has passed.
void* const* ArrayStorage(REALarray array);
int64_t ArrayHeaderUBound(REALarray array);
