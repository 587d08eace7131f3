#pragma once
// Shared pieces of the libTally tests: the identities used, and reading collected bodies.

#include <json/value.h>
#include <string>
#include <vector>

#include "tests/telemetry/collector.h"

namespace tally_test {

inline const std::string kMeasurement = "G-7ESTM3ASUR##s3cretS3cretS3cretS3cret0";
inline const std::string kQuery =
    "measurement_id=G-7ESTM3ASUR&api_secret=s3cretS3cretS3cretS3cret0";
inline const std::string kGuid = "{0a1b2c3d-0000-4000-8000-00000000abcd}";
inline const std::string kGuidInner = "0a1b2c3d-0000-4000-8000-00000000abcd";
inline const std::string kClientId = "5f3c9a1e-7b2d-4c8e-9f10-1234567890ab";

Json::Value parseJson(const std::string &text);

// Every event object of every collected request, in arrival order.
std::vector<Json::Value> collectedEvents(const Collector &collector);

// Writes an identity file holding `dict` entries (text, boolean or integer values).
void writeIdentityFile(const std::string &path, const Json::Value &dict);

}  // namespace tally_test
