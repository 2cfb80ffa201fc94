// The socket and run-loop library (standalone Asio) is compiled here, once,
// instead of in every unit that includes it: ASIO_SEPARATE_COMPILATION,
// which lantrel_platform gives to everything that links it, turns its
// headers into declarations and this unit into their definitions.
#include <asio/impl/src.hpp>
