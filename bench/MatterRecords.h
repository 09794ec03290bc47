/*
 * Builds matters from their index alone, so the same arguments always give the same records and
 * two calls with different `first` values give distinct ones; each field is chosen from the index
 * by remainder over the two fixed tables.
 */
#pragma once

// Matters as the picker's benchmarks list them: clients, numbers and descriptions of the kind a
// practice has, two of three open.

#include <string>
#include <vector>

#include "service/Matter.h"

namespace qv::bench {

inline const char* const kClients[] = {
    "Harlow & Vance LLP", "Marisol Okafor",      "Brightwater Holdings", "Tobias Lindqvist",
    "Acme Freight Co.",   "Müller & Söhne GmbH", "Émilie Durand",        "Nakamura Trading"};
inline const char* const kSubjects[] = {
    "Lease dispute",     "Estate administration", "Share purchase",    "Employment tribunal",
    "Trademark renewal", "Boundary claim",        "Supplier contract", "Debt recovery"};

// Indices run from first to first+count-1: the client repeats every 8, the subject every 64 (i/8
// mod 8), and i%3==2 is closed. For i=10 the client is kClients[2], the number "10010-Brig", the
// description "Estate administration 10", and it is open. The prefix is four bytes, so "Müller &
// Söhne GmbH" gives "Mül".
inline std::vector<Matter> matters(int count, int first = 0) {
    std::vector<Matter> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = first; i < first + count; ++i) {
        Matter m;
        m.setClientName(kClients[i % 8]);
        m.setMatterNumber(std::to_string(10000 + i) + "-" + std::string(kClients[i % 8], 4));
        m.setMatterDescription(std::string(kSubjects[(i / 8) % 8]) + " " + std::to_string(i));
        m.setEmail("m" + std::to_string(i) + "a4f3@maildrop.clio.com");
        m.setMatterID(100000 + i);
        m.setOpen(i % 3 != 2);
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace qv::bench
