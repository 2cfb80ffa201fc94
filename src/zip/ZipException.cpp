/*
 * The one-argument constructor delegates with error code 0; both give platform::Exception the
 * fixed name "ZipException".
 */
#include "ZipException.h"

ZipException::ZipException(std::string reason) : ZipException(0, std::move(reason)) {}

ZipException::ZipException(std::int64_t error, std::string reason)
    : platform::Exception("ZipException", std::move(reason)), error_(error) {}
