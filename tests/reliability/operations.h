// Operations picked one by one from a source of choices: a seeded random
// generator for the random workload and the soak, the input bytes for the
// packet fuzzer. Names come from a small alphabet so that lookups, renames
// and deletes meet existing files, in any letter case.
#ifndef TARNEX_TEST_OPERATIONS_H
#define TARNEX_TEST_OPERATIONS_H

#include <cstdint>

#include "workload.h"

class Choices {
public:
    virtual ~Choices() = default;
    // A number below n (n > 0).
    virtual uint32_t Below(uint32_t n) = 0;
};

// Disk 0 must be in the model (InsertNew) and disk 1 prepared. One
// operation: false once the workload has differed from the model.
bool RandomOperation(Workload &w, Choices &choices);

#endif
