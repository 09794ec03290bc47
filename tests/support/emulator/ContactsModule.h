#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Emulator.h"

// The service's contacts and users as the emulator keeps them: state()["contacts"] and
// state()["users"], lists of records with "id", "name" and "email_addresses". The searches
// match `query` against the records' e-mail addresses, ignoring case; an empty query matches
// every record. Contact creation adds to the same list.
namespace qv::test::contacts {

// Adds a contact with these addresses (the first is the default one); answers its id.
std::int64_t add(Emulator& emulator, const std::string& name,
                 const std::vector<std::string>& addresses);
// Adds a user of the account; answers its id.
std::int64_t addUser(Emulator& emulator, const std::string& name, const std::string& address);
// The stored contacts, in the order they were made.
nlohmann::json all(Emulator& emulator);

}  // namespace qv::test::contacts
