// The socket and run-loop library (standalone Asio) is compiled here, once,
// instead of in every unit that includes it: ASIO_SEPARATE_COMPILATION,
// which lantrel_platform gives to everything that links it, turns its
// headers into declarations and this unit into their definitions.
//
// A standard header comes first, as in every other unit: Asio decides from
// the standard library's configuration whether its aligned allocations use
// aligned_alloc and free or operator new and delete, and a unit that
// included Asio before the library's configuration was seen would pair one
// unit's allocation with another's release.
#include <cstdlib>

#include <asio/impl/src.hpp>
