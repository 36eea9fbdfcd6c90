// The power tables and the constraint rates of the bonus policies (see bonus_policies.h).
#include "convert/bonus_policies.h"

#include <cmath>

namespace brindor {

void init_power_table(power_table& table, double base, std::uint64_t n) noexcept {
  constexpr std::int64_t W = power_table::MAX_WIDTH;
  table.reference = 0;
  for (double& e : table.entries) e = 1.0;
  table.width = n < std::uint64_t(W) ? n : std::uint64_t(W);
  if (n == 0) return;
  const double r = std::pow(base, 1.0 / static_cast<double>(n));
  double* at = table.entries + W;  // at[d] for d in [-W, W]
  at[1] = r;
  for (std::int64_t d = 2; d <= W; ++d) at[d] = std::uint64_t(d) <= n ? at[d - 1] * r : at[d - 1];
  for (std::int64_t d = 1; d <= W; ++d) at[-d] = 1.0 / at[d];
}

namespace {

// Largest share of hard nodes over the columns; `share` maps (hard count, corners) to it.
template <class Share>
double largest_share(const hard_entity_marker& hard, const zorv::dense2D<unsigned>& elements, unsigned rows,
                     Share share) noexcept {
  double best = 0.0;
  if (elements.rows() < rows) return best;
  for (std::size_t j = 0; j < elements.cols(); ++j) {
    const unsigned* c = elements.col(j);
    unsigned count = 0, corners = 0;
    for (unsigned k = 0; k < rows; ++k) {
      if (c[k] == durev::NO_NODE) continue;
      ++corners;
      if (is_hard_node(hard, c[k])) ++count;
    }
    const double x = share(count, corners);
    if (x > best) best = x;
  }
  return best;
}

}  // namespace

double constraint_rate_Q4(const hard_entity_marker& hard, const zorv::dense2D<unsigned>& elements) noexcept {
  return largest_share(hard, elements, 4, [](unsigned count, unsigned corners) {
    return static_cast<double>(count) / (corners == 4 ? 4.0 : 3.0);
  });
}

double constraint_rate_T3(const hard_entity_marker& hard, const zorv::dense2D<unsigned>& elements) noexcept {
  return largest_share(hard, elements, 3,
                       [](unsigned count, unsigned) { return static_cast<double>(count) * 0.3333333333333333; });
}

}  // namespace brindor
