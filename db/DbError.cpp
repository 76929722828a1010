#include "db/DbError.h"

#include <algorithm>
#include <utility>

namespace db {

// Not inlined, so that the return address is the code that raised the error.
__attribute__((noinline)) DbError::DbError(const std::string& message)
    : std::runtime_error(message),
      address_(__builtin_extract_return_addr(__builtin_return_address(0))) {}

ClientError::ClientError(const std::string& message, long sqlCode,
                         std::vector<std::intptr_t> gdsCodes, std::vector<long> osErrors,
                         std::vector<std::pair<std::intptr_t, long>> numbers)
    : DbError(message),
      sqlCode_(sqlCode),
      gdsCodes_(std::move(gdsCodes)),
      osErrors_(std::move(osErrors)),
      numbers_(std::move(numbers)) {}

bool ClientError::hasGdsCode(std::intptr_t code) const {
    return std::find(gdsCodes_.begin(), gdsCodes_.end(), code) != gdsCodes_.end();
}

bool ClientError::hasOsError(long error) const {
    return std::find(osErrors_.begin(), osErrors_.end(), error) != osErrors_.end();
}

std::vector<long> ClientError::numbersOf(std::intptr_t code) const {
    std::vector<long> found;
    for (const auto& [after, number] : numbers_) {
        if (after == code)
            found.push_back(number);
    }
    return found;
}

}  // namespace db
