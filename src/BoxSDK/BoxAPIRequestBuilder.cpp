/*
 * Holds the builder's query parameters as its own deep copy, and writes dates and optional values
 * into request dictionaries, with dates as strict ISO 8601 calendar text with the time in UTC.
 */
#include "BoxAPIRequestBuilder.h"

#include "External/ISO8601DateFormatter/BoxISO8601DateFormatter.h"
#include "platform/TimeZone.h"

using namespace platform;

BoxAPIRequestBuilder::BoxAPIRequestBuilder(const Value& queryStringParameters)
    : query_(queryStringParameters.isDictionary() ? queryStringParameters.deepCopy() : Value::dictionary()) {}

BoxAPIRequestBuilder::~BoxAPIRequestBuilder() = default;

std::string BoxAPIRequestBuilder::ISO8601StringWithDate(Date date) {
    // Set up once and never changed: safe to share between threads.
    static const BoxISO8601DateFormatter& formatter = []() -> const BoxISO8601DateFormatter& {
        auto* f = new BoxISO8601DateFormatter;
        f->setParsesStrictly(true);
        f->setFormat(BoxISO8601DateFormatCalendar);
        f->setIncludeTime(true);
        f->setDefaultTimeZone(TimeZone::utc());
        return *f;
    }();
    return formatter.stringFromDate(date);
}

void BoxAPIRequestBuilder::setObjectIfNotNil(const std::optional<Value>& object, std::string_view key,
                                             Value& dictionary) {
    // An absent value leaves the key untouched, so an earlier value stays.
    if (object) dictionary.set(key, *object);
}

void BoxAPIRequestBuilder::setDateStringIfNotNil(const std::optional<Date>& date, std::string_view key,
                                                 Value& dictionary) {
    if (date) dictionary.set(key, ISO8601StringWithDate(*date));
}
