/*
 * Builds the account record from a JSON dictionary: a deep copy of that dictionary is kept as
 * original_, and the typed fields are read out of it. Archiving writes only that copy, under
 * "original", so reading an archive goes back through the same constructor. An archive of the
 * older per-field form is first turned back into the JSON shape, so records from either form are
 * made the same way.
 */
#include "DBAccountInfo.h"

#include "DBValueFields.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

using namespace platform;


DBAccountInfo::DBAccountInfo(const Value& dictionary)
    : original_(dictionary.isDictionary() ? dictionary.deepCopy() : Value::dictionary()) {
    country_ = DBStringField(original_, "country");
    displayName_ = DBStringField(original_, "display_name");
    if (const Value* quota = original_.get("quota_info"); quota && quota->isDictionary()) quota_ = DBQuota(*quota);
    if (const Value* uid = original_.get("uid")) {
        // A numeric uid becomes decimal text (12345 gives "12345"), a string is kept as it is, and
        // any other type leaves the user id empty.
        if (uid->isNumber()) userId_ = std::to_string(uid->toInt());
        else if (uid->isString()) userId_ = uid->asString();
    }
    referralLink_ = DBStringField(original_, "referral_link");
}

DBAccountInfo DBAccountInfo::initWithCoder(const Value& coded) {
    if (const Value* original = coded.isDictionary() ? coded.get("original") : nullptr;
        original && original->isDictionary())
        return DBAccountInfo(*original);
    // The older form: one key per field.
    Value rebuilt = Value::dictionary();
    if (coded.isDictionary()) {
        if (auto country = DBStringField(coded, "country")) rebuilt.set("country", *country);
        if (auto name = DBStringField(coded, "displayName")) rebuilt.set("display_name", *name);
        if (const Value* quota = coded.get("quota"); quota && quota->isDictionary()) {
            const DBQuota figures = DBQuota::initWithCoder(*quota);
            // The older quota figures are put back under the keys "normal", "shared" and "quota"
            // inside "quota_info", the dictionary the constructor hands to DBQuota.
            rebuilt.set("quota_info", Value::dictionary({{"normal", figures.normalConsumedBytes()},
                                                         {"shared", figures.sharedConsumedBytes()},
                                                         {"quota", figures.totalBytes()}}));
        }
        if (auto uid = DBStringField(coded, "userId")) {
            try {
                // A decimal userId goes back as a number; text that stoll cannot read stays a
                // string. Either way the constructor turns it into text again.
                rebuilt.set("uid", static_cast<std::int64_t>(std::stoll(*uid)));
            } catch (const std::exception&) {
                rebuilt.set("uid", *uid);
            }
        }
        if (auto link = DBStringField(coded, "referralLink")) rebuilt.set("referral_link", *link);
        // "email" is carried into the rebuilt dictionary, though no field of this class reads it.
        if (auto email = DBStringField(coded, "email")) rebuilt.set("email", *email);
    }
    return DBAccountInfo(rebuilt);
}

Value DBAccountInfo::encodeWithCoder() const { return Value::dictionary({{"original", original_.deepCopy()}}); }

Expected<Data> DBAccountInfo::archive() const { return KeyedArchiver::archivedDataWithRootObject(encodeWithCoder()); }

Expected<DBAccountInfo> DBAccountInfo::unarchive(const Data& data) {
    auto coded = KeyedUnarchiver::unarchiveObjectWithData(data);
    // A failed unarchive passes its error on unchanged.
    if (!coded) return Unexpected(coded.error());
    return initWithCoder(*coded);
}
