// Edge-length histogram of a mesh store over its unique edges (see store_edge_qualities.h).
#include "measures/store_edge_qualities.h"

#include "mesh/element_types.h"
#include "mesh/unique_edges.h"

namespace brindor {

namespace {

template <unsigned R>
void histogram_of_edges(const mesh_store<R>& store, zorv::brask::histogram& histogram) {
  // Boundary edges and edges next to removed elements count too: report_all.
  unique_edge_iterator<R> edges(store.connectivity.matrix, store.neighbors.matrix, true, store.colors);
  edge_length_histogram(
      store.pos.matrix, store.metrics,
      [&edges](std::uint32_t& a, std::uint32_t& b) {
        durev::edge2 e;
        if (!edges.next(e)) return false;
        a = e.a;
        b = e.b;
        return true;
      },
      histogram);
}

}  // namespace

void edge_length_histogram_T3(const mesh_store_T3& store, zorv::brask::histogram& histogram) {
  histogram_of_edges(store, histogram);
}

void edge_length_histogram_Q4(const mesh_store_Q4& store, zorv::brask::histogram& histogram) {
  histogram_of_edges(store, histogram);
}

}  // namespace brindor
