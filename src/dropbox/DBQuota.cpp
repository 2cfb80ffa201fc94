/*
 * Holds three byte counts, read either from the service's quota dictionary or from the archive's
 * keys, each through DBIntegerField. encodeWithCoder() writes the same keys that initWithCoder()
 * reads, so the JSON's "quota" allowance is archived as "totalBytes".
 */
#include "DBQuota.h"

#include "DBValueFields.h"

using namespace platform;

DBQuota::DBQuota(const Value& dictionary)
    : normal_(DBIntegerField(dictionary, "normal")),
      shared_(DBIntegerField(dictionary, "shared")),
      total_(DBIntegerField(dictionary, "quota")) {}

DBQuota DBQuota::initWithCoder(const Value& coded) {
    DBQuota quota;
    quota.normal_ = DBIntegerField(coded, "normalConsumedBytes");
    quota.shared_ = DBIntegerField(coded, "sharedConsumedBytes");
    quota.total_ = DBIntegerField(coded, "totalBytes");
    return quota;
}

Value DBQuota::encodeWithCoder() const {
    return Value::dictionary(
        {{"normalConsumedBytes", normal_}, {"sharedConsumedBytes", shared_}, {"totalBytes", total_}});
}
