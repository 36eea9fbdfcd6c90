// The shared mesh-invariant checker of the end-to-end tests.
#include "support/mesh_checker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

namespace brindor_test {

std::string check_report::text() const {
  std::string out;
  for (const std::string& f : failures) {
    out += f;
    out += '\n';
  }
  return out;
}

namespace {

// One use of an undirected edge by an element side.
struct edge_use {
  std::uint32_t element;
  std::uint32_t side;
  bool forward;  // the side runs from the lower to the higher node id
};

using edge_key = std::pair<std::uint32_t, std::uint32_t>;

edge_key key_of(std::uint32_t a, std::uint32_t b) { return a < b ? edge_key{a, b} : edge_key{b, a}; }

double cross(const double* p, const double* q, const double* r) {
  return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
}

// Corner nodes of element e and their count (3 or 4).
std::size_t corners(const mesh_arrays& m, std::size_t e, std::uint32_t out[4]) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < m.rows; ++k) {
    const std::uint32_t v = m.elements[m.rows * e + k];
    if (k == 3 && v == NONE) break;
    out[n++] = v;
  }
  return n;
}

// Side k of an element, as the neighbour table numbers it: side k of a triangle is
// opposite node k; side k of a quadrangle joins nodes k and k+1.
std::pair<std::uint32_t, std::uint32_t> side_nodes(const std::uint32_t* c, std::size_t n, std::size_t k) {
  if (n == 3) return {c[(k + 1) % 3], c[(k + 2) % 3]};
  return {c[k], c[(k + 1) % 4]};
}

template <class... Args>
void fail(check_report& r, Args&&... args) {
  std::ostringstream s;
  (s << ... << args);
  r.failures.push_back(s.str());
}

}  // namespace

check_report check_mesh(const mesh_arrays& m, const check_options& options) {
  check_report report;
  if (m.rows != 3 && m.rows != 4) {
    fail(report, "connectivity has ", m.rows, " rows");
    return report;
  }
  if (m.pos.size() % 2 || m.elements.size() % m.rows || m.boundary.size() % 2 || m.hard.size() % 2) {
    fail(report, "array sizes are not whole columns");
    return report;
  }
  const std::size_t nodes = m.pos.size() / 2;
  const std::size_t elements = m.elements.size() / m.rows;
  if (!m.neighbors.empty() && m.neighbors.size() != m.elements.size())
    fail(report, "neighbour table has ", m.neighbors.size(), " entries for ", m.elements.size());

  std::map<edge_key, std::vector<edge_use>> uses;
  double area = 0.0;
  for (std::size_t e = 0; e < elements; ++e) {
    std::uint32_t c[4];
    const std::size_t n = corners(m, e, c);
    bool ids_ok = true;
    for (std::size_t k = 0; k < n; ++k)
      if (c[k] >= nodes) {
        fail(report, "element ", e, " node ", k, " = ", c[k], " out of range");
        ids_ok = false;
      }
    if (!ids_ok) continue;
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b)
        if (c[a] == c[b]) fail(report, "element ", e, " repeats node ", c[a]);
    const double* p[4];
    for (std::size_t k = 0; k < n; ++k) p[k] = &m.pos[2 * c[k]];
    double twice_area = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double* q = p[(k + 1) % n];
      twice_area += p[k][0] * q[1] - q[0] * p[k][1];
    }
    if (!(twice_area > 0.0)) fail(report, "element ", e, " is not counter-clockwise (area ", twice_area / 2, ")");
    if (n == 4 && options.convex_quads)
      for (std::size_t k = 0; k < 4; ++k)
        if (!(cross(p[(k + 3) % 4], p[k], p[(k + 1) % 4]) > 0.0)) fail(report, "quadrangle ", e, " corner ", k, " is not convex");
    area += twice_area / 2;
    for (std::size_t k = 0; k < n; ++k) {
      const auto [a, b] = side_nodes(c, n, k);
      uses[key_of(a, b)].push_back({std::uint32_t(e), std::uint32_t(k), a < b});
    }
  }

  // Conformity and neighbour symmetry.
  std::map<edge_key, int> once;
  for (const auto& [edge, list] : uses) {
    if (list.size() > 2) {
      fail(report, "edge (", edge.first, ",", edge.second, ") is in ", list.size(), " elements");
      continue;
    }
    if (list.size() == 2 && list[0].forward == list[1].forward)
      fail(report, "edge (", edge.first, ",", edge.second, ") has the same orientation in elements ", list[0].element,
           " and ", list[1].element);
    if (list.size() == 1) once[edge] = 0;
    if (m.neighbors.empty()) continue;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::uint32_t expected = list.size() == 2 ? list[1 - i].element : NONE;
      const std::uint32_t got = m.neighbors[m.rows * list[i].element + list[i].side];
      if (got != expected)
        fail(report, "element ", list[i].element, " side ", list[i].side, " neighbour ", got, ", expected ", expected);
    }
  }
  if (!m.neighbors.empty())
    for (std::size_t e = 0; e < elements; ++e) {
      std::uint32_t c[4];
      const std::size_t n = corners(m, e, c);
      for (std::size_t k = n; k < m.rows; ++k)
        if (m.neighbors[m.rows * e + k] != NONE) fail(report, "triangle ", e, " has a neighbour in its fourth slot");
    }

  // Boundary and hard edges kept.
  for (std::size_t i = 0; i + 1 < m.boundary.size(); i += 2) {
    const edge_key k = key_of(m.boundary[i], m.boundary[i + 1]);
    auto it = once.find(k);
    if (it == once.end())
      fail(report, "boundary edge (", k.first, ",", k.second, ") is not an edge of one element");
    else
      it->second++;
  }
  for (std::size_t i = 0; i + 1 < m.hard.size(); i += 2) {
    const edge_key k = key_of(m.hard[i], m.hard[i + 1]);
    if (!uses.count(k)) fail(report, "hard edge (", k.first, ",", k.second, ") is not a mesh edge");
  }
  if (options.boundary_is_exact && !m.boundary.empty())
    for (const auto& [edge, count] : once)
      if (count == 0) fail(report, "edge (", edge.first, ",", edge.second, ") lies on the mesh boundary but is no boundary edge");

  if (options.expected_area >= 0.0 &&
      !(std::fabs(area - options.expected_area) <= options.area_tolerance * std::max(1.0, std::fabs(options.expected_area))))
    fail(report, "area ", area, ", expected ", options.expected_area);
  return report;
}

bool bitwise_equal(std::span<const double> a, std::span<const double> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool bitwise_equal(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(std::uint32_t)) == 0);
}

}  // namespace brindor_test
