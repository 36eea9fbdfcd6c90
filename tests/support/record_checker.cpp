// The output-invariant checker of a data record (see record_checker.h).
#include "support/record_checker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <sstream>
#include <vector>

namespace brindor_test {

namespace {

// Joins the parts with default stream formatting, so doubles show about six significant digits:
// two figures can differ and still print alike. It only appends to the report, so the caller
// decides whether checking can go on.
template <class... Args>
void fail(check_report& r, Args&&... args) {
  std::ostringstream s;
  (s << ... << args);
  r.failures.push_back(s.str());
}

// Flattens the table column by column, the layout check_neighbors takes: entry (i, j) lands at j *
// rows + i, so in a table of 4 rows entry (1, 2) is at index 9.
template <class T>
std::vector<T> values(const zorv::dense2D<T>& m) {
  std::vector<T> v;
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) v.push_back(m(i, j));
  return v;
}

// The tolerance is absolute up to magnitude 1 and relative to the larger value above it: with
// 1e-9, areas near 1000 may differ by 1e-6. A NaN on either side compares false and is therefore
// reported.
bool near(double a, double b, double tolerance) {
  return std::fabs(a - b) <= tolerance * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

}  // namespace

// Goes from counts to node ids to the tables that use them. Failures pile up in one report, and an
// early return happens only where later steps would index with figures already found wrong or have
// no elements to work on.
check_report check_record_figures(const brindor::mesher::data_type& d, const record_check_options& o) {
  check_report r;
  const std::size_t nefs = d.connectM.cols();
  if (d.nefs != nefs) fail(r, "nefs ", d.nefs, " for ", nefs, " connectM columns");
  if (std::size_t(d.nefs_Q4) + d.nefs_T3 != d.nefs)
    fail(r, "nefs_Q4 ", d.nefs_Q4, " + nefs_T3 ", d.nefs_T3, " differ from nefs ", d.nefs);
  if (d.error_code != 0 && o.mode != 1 && nefs != 0) fail(r, "error ", d.error_code, " with ", nefs, " elements");
  // The comparison is exact, so the record must hold the result of this very division: 500
  // elements in 0.25 s need a speed of 2000. A time of zero needs DBL_MAX, and a mesh without
  // elements needs 0.
  const bool timed_speed = nefs != 0 ? d.speed == (d.total_time > 0.0 ? double(d.nefs) / d.total_time : DBL_MAX)
                                     : d.speed == 0.0;
  if (!timed_speed) fail(r, "speed ", d.speed, " for ", d.nefs, " elements in ", d.total_time, " s");
  if (d.hard_nodes_out > d.hard_nodes_in) fail(r, "hard_nodes_out ", d.hard_nodes_out, " > in ", d.hard_nodes_in);
  if (d.hard_edges_out > d.hard_edges_in) fail(r, "hard_edges_out ", d.hard_edges_out, " > in ", d.hard_edges_in);
  // Each element contributes one quality, which falls in a bin or is counted above or below the
  // range, so the three together must give the element count.
  if (d.histo_Qs.total_hits() + d.histo_Qs.above_count() + d.histo_Qs.below_count() != nefs)
    fail(r, "histo_Qs counts ", d.histo_Qs.total_hits(), " + ", d.histo_Qs.above_count(), " + ",
         d.histo_Qs.below_count(), " values for ", nefs, " elements");
  // An empty mesh ends here, because the quality check further down reads entry 0.
  if (nefs == 0) {
    if (d.nefs_Q4 || d.nefs_T3) fail(r, "element counts without elements");
    if (!d.shape_qualities.empty()) fail(r, d.shape_qualities.size(), " qualities without elements");
    if (d.neighbors.cols() != 0) fail(r, d.neighbors.cols(), " neighbour columns without elements");
    return r;
  }
  if (!r.ok()) return r;  // the checks below index by the counts

  const std::size_t rows = d.connectM.rows();
  const std::size_t expected_rows = o.mode == 2 ? 3 : 4;
  if (rows != expected_rows) {
    fail(r, "connectM has ", rows, " rows");
    return r;
  }
  const std::size_t nodes = d.pos.cols();
  const std::vector<std::uint32_t> elements = values(d.connectM);
  // Every id is checked before it is used to index pos or in_element, and the first bad one ends
  // the check. The first three entries may not be NONE; only the fourth may.
  for (std::size_t e = 0; e < nefs; ++e) {
    for (std::size_t k = 0; k < 3; ++k)
      if (d.connectM(k, e) >= nodes) {
        fail(r, "element ", e, " names node ", d.connectM(k, e), " of ", nodes);
        return r;
      }
    // The two conditions must agree for each element: with nefs_Q4 = 2, elements 0 and 1 need a
    // fourth node and elements from 2 on need NONE there.
    if (rows == 4 && (d.connectM(3, e) != NONE) != (e < d.nefs_Q4))
      fail(r, "element ", e, (e < d.nefs_Q4 ? " is a triangle among the first " : " is a quadrangle after the first "),
           d.nefs_Q4, " (quadrangles come first)");
    if (rows == 4 && d.connectM(3, e) != NONE && d.connectM(3, e) >= nodes) {
      fail(r, "element ", e, " names node ", d.connectM(3, e), " of ", nodes);
      return r;
    }
  }
  if (o.mode == 2 && d.nefs_Q4 != 0) fail(r, "a point cloud run reports ", d.nefs_Q4, " quadrangles");

  // Neighbours, rebuilt from the elements alone.
  if (d.neighbors.rows() != rows || d.neighbors.cols() != nefs) {
    fail(r, "neighbors is ", d.neighbors.rows(), " x ", d.neighbors.cols(), " for ", rows, " x ", nefs);
  } else {
    const check_report n = check_neighbors(elements, rows, values(d.neighbors));
    r.failures.insert(r.failures.end(), n.failures.begin(), n.failures.end());
  }

  // Nodes and their elements.
  if (d.nods_total != nodes) fail(r, "nods_total ", d.nods_total, " for ", nodes, " pos columns");
  if (d.ancestors.size() != nodes) {
    fail(r, "ancestors has ", d.ancestors.size(), " entries for ", nodes, " nodes");
  } else {
    // Counts the nodes whose entry is not NONE, including those that name a wrong element, since
    // nods is compared with the entries as they stand.
    std::uint32_t with_element = 0;
    for (std::size_t v = 0; v < nodes; ++v) {
      const std::uint32_t e = d.ancestors[v];
      if (e == NONE) continue;
      ++with_element;
      if (e >= nefs) {
        fail(r, "node ", v, " names element ", e, " of ", nefs);
        continue;
      }
      bool holds = false;
      for (std::size_t k = 0; k < rows; ++k) holds = holds || d.connectM(k, e) == v;
      if (!holds) fail(r, "node ", v, " names element ", e, ", which does not hold it");
    }
    if (d.nods != with_element) fail(r, "nods ", d.nods, " for ", with_element, " nodes with an element");
    // This is the opposite direction: the loop above accepts NONE for any node, so the corners are
    // marked here to find a node that an element uses but whose entry is NONE.
    std::vector<bool> in_element(nodes, false);
    for (std::size_t e = 0; e < nefs; ++e)
      for (std::size_t k = 0; k < rows; ++k)
        if (d.connectM(k, e) != NONE) in_element[d.connectM(k, e)] = true;
    for (std::size_t v = 0; v < nodes; ++v)
      if (in_element[v] && d.ancestors[v] == NONE) fail(r, "node ", v, " is in an element but names none");
  }

  // Qualities.
  if (d.shape_qualities.size() != nefs) {
    fail(r, d.shape_qualities.size(), " qualities for ", nefs, " elements");
  } else {
    double q = d.shape_qualities[0];
    for (std::size_t e = 0; e < nefs; ++e) {
      const double s = d.shape_qualities[e];
      // Written as a negated range so that a NaN quality fails too.
      if (!(s >= 0.0 && s <= 1.0)) fail(r, "element ", e, " quality ", s, " outside [0, 1]");
      q = std::min(q, s);
    }
    if (d.Qmin != q) fail(r, "Qmin ", d.Qmin, ", smallest quality ", q);
  }

  // Colours.
  if (o.mode != 2) {
    if (d.colors.size() != nefs) {
      fail(r, d.colors.size(), " colours for ", nefs, " elements");
    } else {
      std::uint32_t top = 0;
      for (std::size_t e = 0; e < nefs; ++e) top = std::max(top, d.colors[e]);
      // Colours count from 0, so a largest colour of 2 needs 3 sub-domains.
      if (d.subdomains != top + 1) fail(r, "subdomains ", d.subdomains, " for colours up to ", top);
    }
  }

  // Areas, whatever the orientation the elements come back in.
  double all = 0.0, triangles = 0.0;
  for (std::size_t e = 0; e < nefs; ++e) {
    const std::size_t n = rows == 4 && d.connectM(3, e) != NONE ? 4 : 3;
    double twice = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t a = d.connectM(k, e), b = d.connectM((k + 1) % n, e);
      // Cross products of successive corners add up to twice the signed area: (0,0), (1,0), (0,1)
      // gives 0 + 1 + 0 = 1, an area of 0.5.
      twice += d.pos(0, a) * d.pos(1, b) - d.pos(0, b) * d.pos(1, a);
    }
    all += twice / 2;
    if (n == 3) triangles += twice / 2;
  }
  if (!near(std::fabs(all), d.area, o.area_tolerance)) fail(r, "area ", d.area, ", elements cover ", std::fabs(all));
  if (!near(std::fabs(triangles), d.area_T3, o.area_tolerance))
    fail(r, "area_T3 ", d.area_T3, ", triangles cover ", std::fabs(triangles));
  if (!near(d.area_Q4, d.area - d.area_T3, o.area_tolerance))
    fail(r, "area_Q4 ", d.area_Q4, " for area ", d.area, " and area_T3 ", d.area_T3);
  return r;
}

}  // namespace brindor_test
