/*
 * Implements the record's log form and its locked date accessors. The response and body are const
 * and read without the lock; the use and reservation dates take the mutex, since the cache and
 * fetchers change them from different threads.
 */
#include "GTMCachedURLResponse.h"

#include <fmt/format.h>

using namespace platform;

// A new record counts as used at creation, so pruning by use date treats it as the newest.
GTMCachedURLResponse::GTMCachedURLResponse(HTTPURLResponse response, std::optional<Data> data)
    : response_(std::move(response)), data_(std::move(data)), useDate_(Date::now()) {}

Date GTMCachedURLResponse::useDate() const {
    std::lock_guard lock(mutex_);
    return useDate_;
}

void GTMCachedURLResponse::setUseDate(Date date) {
    std::lock_guard lock(mutex_);
    useDate_ = date;
}

std::optional<Date> GTMCachedURLResponse::reservationDate() const {
    std::lock_guard lock(mutex_);
    return reservationDate_;
}

void GTMCachedURLResponse::setReservationDate(std::optional<Date> date) {
    std::lock_guard lock(mutex_);
    reservationDate_ = date;
}

std::string GTMCachedURLResponse::description() const {
    std::lock_guard lock(mutex_);
    std::string bytes = data_ ? std::to_string(data_->size()) : "(null)";
    std::string reservation =
        reservationDate_ ? fmt::format(" resDate:{}", reservationDate_->secondsSince1970) : std::string();
    return fmt::format("GTMCachedURLResponse {}: {{bytes:{} useDate:{}{}}}", static_cast<const void*>(this), bytes,
                       useDate_.secondsSince1970, reservation);
}
