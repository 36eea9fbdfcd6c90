// Construction and assignment of the mesher, which holds one settings record.
#include "brindor/mesher.h"

namespace brindor {

mesher::mesher() = default;
mesher::mesher(const settings_type& s) : settings(s) {}
mesher::mesher(const mesher& other) = default;
mesher::mesher(mesher&& other) noexcept = default;
mesher& mesher::operator=(const mesher& other) = default;
mesher& mesher::operator=(mesher&& other) noexcept = default;
mesher::~mesher() = default;

}  // namespace brindor
