/*
 * Reads a web link's target address from its "url" field.
 */
#include "BoxWebLink.h"

std::optional<platform::URL> BoxWebLink::URL() const { return urlForKey("url"); }
