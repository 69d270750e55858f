#include "exchange/exchange_credentials.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/json_body.hpp"
#include "core/sleeper.hpp"
#include "core/text.hpp"
#include "exchange/balances.hpp"
#include "exchange/bitget.hpp"
#include "exchange/bybit.hpp"
#include "exchange/gate.hpp"
#include "fakes/fake_exchanges.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::exchange {

void PrintTo(const ExchangeCredentials& credentials, std::ostream* out) {
  *out << "{" << credentials.api_key << ", " << credentials.secret_key << ", " << credentials.passphrase << "}";
}

namespace {

namespace fs = std::filesystem;
using fakes::FakeApiKey;
using fakes::FakeBitget;
using fakes::FakeBybit;
using fakes::FakeGate;
using fakes::FakeUsdtAccount;
using fakes::KeyUse;
using fakes::PathMatch;
using fakes::RecordedRequest;
using fakes::Reply;
using nlohmann::json;
using nlohmann::ordered_json;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Host = FakeGate::Host;

const ExchangeCredentials& BITGET = test_support::BITGET_KEYS;
const ExchangeCredentials& BYBIT = test_support::BYBIT_KEYS;
const ExchangeCredentials& GATE = test_support::GATE_KEYS;
using test_support::body_of;
using test_support::key_of;

constexpr const char* SHA512_OF_EMPTY =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a5"
    "38"
    "327af927da3e";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RecordedRequest only_request(const std::vector<RecordedRequest>& requests) {
  EXPECT_EQ(requests.size(), 1u);
  return requests.empty() ? RecordedRequest{} : requests.front();
}

// ---- The key file -------------------------------------------------------------------------

ExchangeCredentialsStore full_store() {
  ExchangeCredentialsStore store;
  store.set(Exchange::GATE, {"gate key", "gate secret", ""});
  store.set(Exchange::BITGET, {" bg-key ", "bg-secret", "비밀 문구"});  // kept as typed
  store.set(Exchange::BYBIT, {"bb-key", "bb-secret", ""});
  return store;
}

TEST(ExchangeCredentialsFile, SavesOwnerOnlyInCatalogueOrder) {
  const TempDir dir;
  const fs::path path = dir / "state/nested/exchange_api_keys.json";
  const mode_t previous_umask = ::umask(0);  // the mode must not come from the umask
  const fs::path written = save_exchange_credentials(full_store(), path);
  ::umask(previous_umask);

  EXPECT_EQ(written, path);
  EXPECT_EQ(test_support::read_text(path),
            "{\n"
            "  \"bitget\": {\n"
            "    \"api_key\": \" bg-key \",\n"
            "    \"secret_key\": \"bg-secret\",\n"
            "    \"passphrase\": \"비밀 문구\"\n"
            "  },\n"
            "  \"bybit\": {\n"
            "    \"api_key\": \"bb-key\",\n"
            "    \"secret_key\": \"bb-secret\",\n"
            "    \"passphrase\": \"\"\n"
            "  },\n"
            "  \"gate\": {\n"
            "    \"api_key\": \"gate key\",\n"
            "    \"secret_key\": \"gate secret\",\n"
            "    \"passphrase\": \"\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(load_exchange_credentials(path), full_store());
}

TEST(ExchangeCredentialsFile, ReplacingAReadableFileLeavesItOwnerOnly) {
  const TempDir dir;
  const fs::path path = dir / "exchange_api_keys.json";
  test_support::write_text(path, "{}");
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  save_exchange_credentials(full_store(), path);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ExchangeCredentialsFile, DamagedContentReadsAsEmptyParts) {
  ExchangeCredentialsStore intact_two;
  intact_two.set(Exchange::BITGET, {"k1", "s1", "p1"});
  intact_two.set(Exchange::BYBIT, {"k2", "s2", ""});
  ExchangeCredentialsStore partial;
  partial.set(Exchange::BYBIT, {"k2", "", ""});

  struct Case {
    const char* name;
    std::optional<std::string> content;  // absent: no file
    ExchangeCredentialsStore expected;
  };
  const std::vector<Case> cases{
      {"no file", std::nullopt, {}},
      {"invalid JSON", "{\"bitget\": {", {}},
      {"top level is an array", "[1, 2]", {}},
      {"gate is a text", R"({"bitget": {"api_key": "k1", "secret_key": "s1", "passphrase": "p1"},
                             "bybit": {"api_key": "k2", "secret_key": "s2", "passphrase": ""}, "gate": "oops"})",
       intact_two},
      {"missing and foreign fields", R"({"bybit": {"api_key": "k2", "secret_key": 7, "extra": 1}, "okx": {}})",
       partial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path path = dir / "exchange_api_keys.json";
    if (c.content) test_support::write_text(path, *c.content);
    const ExchangeCredentialsStore loaded = load_exchange_credentials(path);
    EXPECT_EQ(loaded, c.expected);
    EXPECT_EQ(loaded.get(Exchange::GATE), ExchangeCredentials{});
  }
}

TEST(ExchangeCredentialsConfigured, NeedsKeyAndSecretAndForBitgetThePassphrase) {
  struct Case {
    Exchange exchange;
    ExchangeCredentials credentials;
    bool configured;
    const char* label;
  };
  const std::vector<Case> cases{
      {Exchange::BITGET, {"k", "s", "p"}, true, "Bitget: 설정됨"},
      {Exchange::BITGET, {"k", "s", " \t"}, false, "Bitget: 미설정"},
      {Exchange::BYBIT, {"k", "s", ""}, true, "Bybit: 설정됨"},
      {Exchange::BYBIT, {"k", "\u3000\n", ""}, false, "Bybit: 미설정"},
      {Exchange::GATE, {"", "s", "p"}, false, "Gate: 미설정"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", settings::to_text(c.exchange), c.label));
    EXPECT_EQ(is_configured(c.exchange, c.credentials), c.configured);
    EXPECT_EQ(exchange_status_label(c.exchange, c.credentials), c.label);
  }
}

TEST(ExchangeCredentialsConfigured, StoreListsConfiguredExchangesInCatalogueOrder) {
  ExchangeCredentialsStore store;
  EXPECT_THAT(store.configured_exchanges(), IsEmpty());
  store.set(Exchange::GATE, {"k", "s", ""});
  store.set(Exchange::BITGET, {"k", "s", ""});  // no passphrase
  store.set(Exchange::BYBIT, {"k", "s", ""});
  EXPECT_EQ(store.configured_exchanges(), (std::vector<Exchange>{Exchange::BYBIT, Exchange::GATE}));

  store.get(Exchange::BITGET).passphrase = "p";
  EXPECT_TRUE(store.is_configured(Exchange::BITGET));
}

// ---- Signing against independently computed values -------------------------------------
// The expected values come from Python's hmac/hashlib over the same texts.

TEST(BitgetSigning, MatchesIndependentlyComputedSignatures) {
  const char* body = R"({"symbol": "XRPUSDT", "productType": "USDT-FUTURES", "size": "330", "note": "\uc228"})";
  EXPECT_EQ(bitget_sign("bitget-secret-Kq9", "1750755603117", "post", "/api/v2/mix/order/place-order", body),
            "pwrOEbkvHr7KHjYXsGvhZlil5btvXUwk/mRdp/FXvkY=");
  EXPECT_EQ(bitget_sign("bitget-secret-Kq9", "1750755603117", "GET",
                        "/api/v2/mix/account/accounts?productType=USDT-FUTURES", ""),
            "cAfb3QON5hAIe0XftjPqaMv4c68o33q+RFGDAMiZ3DE=");
}

TEST(BybitSigning, MatchesIndependentlyComputedSignature) {
  EXPECT_EQ(bybit_sign("bybit-secret-Zt4", "1750755603117bybit-key-7Hq5000category=linear&limit=200&settleCoin=USDT"),
            "ad649a2ec7674d367d69dc101ad0d83e3a125be4b646b46bdb2e2dd2515b148d");
}

TEST(GateSigning, SignsFiveLinesWithAFreshFractionalTimestamp) {
  const double before = static_cast<double>(now_ms()) / 1000.0;
  const auto [timestamp, signature] = gate_sign("gate-secret-Wm2", "get", "/futures/usdt/accounts", "", "");
  const double sent = std::stod(timestamp);
  EXPECT_NEAR(sent, before, 5.0);
  EXPECT_EQ(core::shortest_decimal(sent), timestamp);
  // No body: the fourth line is the SHA-512 of the empty text; the path gains /api/v4.
  EXPECT_EQ(signature,
            core::hmac_sha512_hex("gate-secret-Wm2", fmt::format("GET\n/api/v4/futures/usdt/accounts\n\n{}\n{}",
                                                                 SHA512_OF_EMPTY, timestamp)));

  const core::Fields headers = gate_auth_headers("gate-key", "gate-secret-Wm2", "POST", "/api/v4/futures/usdt/orders",
                                                 "", R"({"contract": "XRP_USDT", "size": -10})");
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Accept", "application/json"}));
  EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"KEY", "gate-key"}));
  EXPECT_EQ(headers[3].first, "Timestamp");
  EXPECT_EQ(headers[4].first, "SIGN");
  EXPECT_EQ(
      headers[4].second,
      core::hmac_sha512_hex("gate-secret-Wm2",
                            fmt::format("POST\n/api/v4/futures/usdt/orders\n\n{}\n{}",
                                        "41822b6a0f9f7b768a062b083328839402051e8d94e98f37ebeaa7fa3ed588392462373d4"
                                        "26bbc9dec4dcc6f5d09101715541311fb3a1940dff81b6daab68e4a",
                                        headers[3].second)));
}

// ---- Signed requests over HTTP against the fake exchanges --------------------------------

class SignedRequests : public ::testing::Test {
 protected:
  SignedRequests() {
    endpoints.bitget_private = endpoints.bitget_public = bitget.base_url();
    endpoints.bybit_private = endpoints.bybit_public = bybit.base_url();
    endpoints.gate = gate.base_url(Host::primary);
    endpoints.gate_futures = gate.base_url(Host::futures);
    bitget.add_api_key(key_of(BITGET));
    bybit.add_api_key(key_of(BYBIT));
    gate.add_api_key(key_of(GATE));
  }

  core::HttpResponse send(core::HttpRequest request) { return session.send(request); }

  FakeBitget bitget;
  FakeBybit bybit;
  FakeGate gate;
  core::Endpoints endpoints;
  core::HttpSession session;
  core::ManualSleeper sleeper;
  ExchangeAccess access{&session, endpoints, sleeper};
};

using BitgetSignedRequest = SignedRequests;
using BybitSignedRequest = SignedRequests;
using GateSignedRequest = SignedRequests;

TEST_F(BitgetSignedRequest, GetSignsExactlyTheSentPathAndQuery) {
  const auto result =
      bitget_request(BITGET, "GET", "/api/v2/mix/account/accounts?productType=USDT-FUTURES", {}, access);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "OK");
  EXPECT_EQ(result.payload["data"][0]["marginCoin"], "USDT");

  const RecordedRequest sent = only_request(bitget.requests(FakeBitget::ACCOUNTS_PATH));
  EXPECT_EQ(sent.target, "/api/v2/mix/account/accounts?productType=USDT-FUTURES");
  EXPECT_EQ(sent.body, "");
  const std::string timestamp = sent.header("ACCESS-TIMESTAMP").value_or("");
  EXPECT_NEAR(static_cast<double>(std::stoll(timestamp)), static_cast<double>(now_ms()), 5000.0);
  EXPECT_EQ(sent.header("ACCESS-SIGN"), bitget_sign(BITGET.secret_key, timestamp, "GET", sent.target, ""));
  EXPECT_EQ(sent.header("ACCESS-KEY"), BITGET.api_key);
  EXPECT_EQ(sent.header("ACCESS-PASSPHRASE"), BITGET.passphrase);
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("locale"), "en-US");
  EXPECT_THAT(bitget.auth_refusals(), IsEmpty());
}

TEST_F(BitgetSignedRequest, PostSendsTheSignedBodyText) {
  bitget.on_private(
      "POST", "/api/v2/mix/order/place-order", KeyUse::write, [](const RecordedRequest&, const FakeApiKey&) {
        return Reply::json(R"({"code":"00000","msg":"success","requestTime":1,"data":{"orderId":"1201"}})");
      });
  const ordered_json body{{"symbol", "XRPUSDT"}, {"productType", "USDT-FUTURES"}, {"size", "330"}, {"note", "숨"}};
  const auto result = bitget_request(BITGET, "post", "/api/v2/mix/order/place-order", body, access);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.payload["data"]["orderId"], "1201");

  const RecordedRequest sent = only_request(bitget.requests("/api/v2/mix/order/place-order"));
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"symbol": "XRPUSDT", "productType": "USDT-FUTURES", "size": "330", "note": "\uc228"})");
  EXPECT_THAT(bitget.auth_refusals(), IsEmpty());

  // A read-only key may read the account but not place orders.
  bitget.add_api_key(key_of(BITGET, /*read_only=*/true));
  const auto refused = bitget_request(BITGET, "POST", "/api/v2/mix/order/place-order", body, access);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Incorrect permissions");
  EXPECT_TRUE(bitget_request(BITGET, "GET", "/api/v2/mix/account/accounts?productType=USDT-FUTURES", {}, access).ok);
}

// The fake refuses what the real exchange refuses, and accepts the untouched request.
TEST_F(BitgetSignedRequest, FakeRejectsTamperedRequests) {
  struct Parts {
    std::string key = BITGET.api_key;
    std::string sign_secret = BITGET.secret_key;
    std::string passphrase = BITGET.passphrase;
    std::int64_t timestamp = now_ms();
    std::string signed_path = "/api/v2/mix/account/accounts?productType=USDT-FUTURES";
    std::string sent_path = "/api/v2/mix/account/accounts?productType=USDT-FUTURES";
    bool with_sign = true;
  };
  struct Case {
    const char* name;
    std::function<void(Parts&)> tamper;
    int status;
    const char* code;
  };
  const std::vector<Case> cases{
      {"untouched", [](Parts&) {}, 200, "00000"},
      {"query changed after signing", [](Parts& p) { p.sent_path += "&marginCoin=USDT"; }, 400, "40009"},
      {"signed with another secret", [](Parts& p) { p.sign_secret = "other"; }, 400, "40009"},
      {"wrong passphrase", [](Parts& p) { p.passphrase = "other"; }, 400, "40012"},
      {"unknown key", [](Parts& p) { p.key = "nobody"; }, 400, "40006"},
      {"timestamp a minute old", [](Parts& p) { p.timestamp -= 60'000; }, 400, "40008"},
      {"no signature", [](Parts& p) { p.with_sign = false; }, 400, "40002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts;
    c.tamper(parts);
    const std::string timestamp = std::to_string(parts.timestamp);
    core::HttpRequest request;
    request.url = bitget.base_url() + parts.sent_path;
    request.headers = {{"ACCESS-KEY", parts.key},
                       {"ACCESS-TIMESTAMP", timestamp},
                       {"ACCESS-PASSPHRASE", parts.passphrase},
                       {"Content-Type", "application/json"}};
    if (parts.with_sign) {
      request.headers.emplace_back("ACCESS-SIGN",
                                   bitget_sign(parts.sign_secret, timestamp, "GET", parts.signed_path, ""));
    }
    const auto reply = send(request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json()["code"], c.code);
  }
  EXPECT_EQ(bitget.auth_refusals().size(), cases.size() - 1);
  EXPECT_THAT(bitget.auth_refusals()[0], HasSubstr("40009 sign signature error"));
}

TEST_F(BitgetSignedRequest, ReadsEveryKindOfReply) {
  struct Case {
    Reply reply;
    bool ok;
    const char* message;
    json payload;
  };
  const std::vector<Case> cases{
      {Reply::json(R"({"code":"00000","data":[]})"), true, "OK", json::parse(R"({"code":"00000","data":[]})")},
      {Reply::json(R"({"code":"22002","msg":"No position to close"})"), false, "No position to close", {}},
      {Reply::json(R"({"code":"22002","msg":""})"), false, "22002", {}},
      {Reply::json(R"({"code":0})"), false, "실패", {}},
      {Reply::json(R"({})"), false, "실패", {}},
      {Reply::json("[]"), false, "실패", json::array()},
      {Reply::json("null"), false, "HTTP 200", json("null")},
      {Reply::json(R"({"code":"40012","msg":"apikey/password is incorrect"})", 400),
       false,
       "apikey/password is incorrect",
       {}},
      {Reply::json(R"({"code":"40034"})", 400), false, "40034", {}},
      {Reply::json(R"({})", 400), false, "HTTP 400", {}},
      {Reply::text("Bad Gateway", 502), false, "HTTP 502", json("Bad Gateway")},
      {Reply::json("[1]", 500), false, "Internal Server Error", json::array({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    bitget.queue_replies(FakeBitget::ACCOUNTS_PATH, {c.reply});
    const auto result =
        bitget_request(BITGET, "GET", "/api/v2/mix/account/accounts?productType=USDT-FUTURES", {}, access);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.message, c.message);
    if (!c.payload.is_null()) {
      EXPECT_EQ(result.payload, c.payload);
    }
  }
}

TEST_F(BitgetSignedRequest, TransportFailureRaises) {
  // libcurl retries once when a kept-alive connection dies without an answer.
  bitget.queue_replies(FakeBitget::ACCOUNTS_PATH, test_support::lost());
  EXPECT_THROW(bitget_request(BITGET, "GET", "/api/v2/mix/account/accounts?productType=USDT-FUTURES", {}, access),
               core::RequestError);
}

TEST_F(BybitSignedRequest, GetSortsAndFormEncodesTheSignedQuery) {
  bybit.on_private("GET", "/v5/position/list", KeyUse::read, [](const RecordedRequest&, const FakeApiKey&) {
    return Reply::json(R"({"retCode":0,"retMsg":"OK","result":{"list":[]},"retExtInfo":{},"time":1})");
  });
  const auto result = bybit_request(BYBIT, "GET", "/v5/position/list",
                                    {{"settleCoin", "USDT"}, {"category", "linear"}, {"limit", "200"}}, {}, access);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "OK");
  EXPECT_TRUE(
      bybit_request(BYBIT, "GET", "/v5/position/list", {{"symbol", "1000 PEPE/USDT"}, {"cursor", "a+b=c"}}, {}, access)
          .ok);

  const auto sent = bybit.requests("/v5/position/list");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "category=linear&limit=200&settleCoin=USDT");
  EXPECT_EQ(sent[1].query, "cursor=a%2Bb%3Dc&symbol=1000+PEPE%2FUSDT");
  EXPECT_EQ(sent[0].body, "");
  const std::string timestamp = sent[0].header("X-BAPI-TIMESTAMP").value_or("");
  EXPECT_NEAR(static_cast<double>(std::stoll(timestamp)), static_cast<double>(now_ms()), 5000.0);
  EXPECT_EQ(sent[0].header("X-BAPI-SIGN"),
            bybit_sign(BYBIT.secret_key, timestamp + BYBIT.api_key + "5000" + sent[0].query));
  EXPECT_EQ(sent[0].header("X-BAPI-API-KEY"), BYBIT.api_key);
  EXPECT_EQ(sent[0].header("X-BAPI-RECV-WINDOW"), "5000");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_THAT(bybit.auth_refusals(), IsEmpty());
}

TEST_F(BybitSignedRequest, PostSendsTheSignedBodyOrAnEmptyObject) {
  bybit.on_private("POST", "/v5/order/create", KeyUse::write, [](const RecordedRequest&, const FakeApiKey&) {
    return Reply::json(R"({"retCode":0,"retMsg":"OK","result":{"orderId":"1321"},"retExtInfo":{},"time":1})");
  });
  const ordered_json body{{"category", "linear"}, {"symbol", "XRPUSDT"}, {"qty", "330"}, {"positionIdx", 2}};
  const auto result = bybit_request(BYBIT, "POST", "/v5/order/create", {{"ignored", "1"}}, body, access);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.payload["result"]["orderId"], "1321");
  EXPECT_TRUE(bybit_request(BYBIT, "POST", "/v5/order/create", {}, {}, access).ok);

  const auto sent = bybit.requests("/v5/order/create");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"category": "linear", "symbol": "XRPUSDT", "qty": "330", "positionIdx": 2})");
  EXPECT_EQ(sent[0].query, "");
  EXPECT_EQ(sent[1].body, "{}");
  EXPECT_THAT(bybit.auth_refusals(), IsEmpty());

  bybit.add_api_key(key_of(BYBIT, /*read_only=*/true));
  const auto refused = bybit_request(BYBIT, "POST", "/v5/order/create", {}, body, access);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Permission denied, please check your API key permissions.");
}

TEST_F(BybitSignedRequest, FakeRejectsTamperedRequests) {
  struct Parts {
    std::string key = BYBIT.api_key;
    std::string sign_secret = BYBIT.secret_key;
    std::int64_t timestamp = now_ms();
    std::string signed_query = "accountType=UNIFIED&coin=USDT";
    std::string sent_query = "accountType=UNIFIED&coin=USDT";
    bool with_sign = true;
  };
  struct Case {
    const char* name;
    std::function<void(Parts&)> tamper;
    int status;
    int ret_code;
  };
  const std::vector<Case> cases{
      {"untouched", [](Parts&) {}, 200, 0},
      {"query reordered after signing", [](Parts& p) { p.sent_query = "coin=USDT&accountType=UNIFIED"; }, 200, 10004},
      {"signed with another secret", [](Parts& p) { p.sign_secret = "other"; }, 200, 10004},
      {"unknown key", [](Parts& p) { p.key = "nobody"; }, 200, 10003},
      {"older than the receive window", [](Parts& p) { p.timestamp -= 6000; }, 200, 10002},
      {"from the future", [](Parts& p) { p.timestamp += 3000; }, 200, 10002},
      {"no signature", [](Parts& p) { p.with_sign = false; }, 401, 10003},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts;
    c.tamper(parts);
    const std::string timestamp = std::to_string(parts.timestamp);
    core::HttpRequest request;
    request.url = bybit.base_url() + FakeBybit::WALLET_BALANCE_PATH + "?" + parts.sent_query;
    request.headers = {{"X-BAPI-API-KEY", parts.key}, {"X-BAPI-TIMESTAMP", timestamp}, {"X-BAPI-RECV-WINDOW", "5000"}};
    if (parts.with_sign) {
      request.headers.emplace_back("X-BAPI-SIGN",
                                   bybit_sign(parts.sign_secret, timestamp + parts.key + "5000" + parts.signed_query));
    }
    const auto reply = send(request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json()["retCode"], c.ret_code);
    if (c.ret_code == 10004) {
      EXPECT_EQ(reply.json()["retMsg"], FakeBybit::SIGN_ERROR);
    }
  }
  EXPECT_EQ(bybit.auth_refusals().size(), cases.size() - 1);
}

TEST_F(BybitSignedRequest, ReadsEveryKindOfReply) {
  struct Case {
    Reply reply;
    bool ok;
    const char* message;
  };
  const std::vector<Case> cases{
      {Reply::json(R"({"retCode":0,"retMsg":"","result":{}})"), true, "OK"},
      {Reply::json(R"({"retCode":110043,"retMsg":"leverage not modified"})"), false, "leverage not modified"},
      {Reply::json(R"({"retCode":10001,"retMsg":""})"), false, "10001"},
      {Reply::json(R"({"retCode":"0"})"), false, "0"},
      {Reply::text("access too frequent", 403), false, "HTTP 403"},
      {Reply::json(R"({"retCode":10003,"retMsg":"API key is invalid."})", 401), false, "API key is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    bybit.queue_replies(FakeBybit::QUERY_API_PATH, {c.reply});
    const auto result = bybit_request(BYBIT, "GET", FakeBybit::QUERY_API_PATH, {}, {}, access);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.message, c.message);
  }
}

TEST_F(GateSignedRequest, GetKeepsParameterOrderOnThePrimaryHost) {
  gate.on_private("GET", "/api/v4/futures/usdt/price_orders", KeyUse::read,
                  [](const RecordedRequest&, const FakeApiKey&) { return Reply::json("[]"); });
  const auto reply = gate_private_request(GATE.api_key, GATE.secret_key, "GET", "/futures/usdt/price_orders",
                                          {{"status", "open"}, {"contract", "XRP_USDT"}, {"contract", "BTC_USDT"}}, {},
                                          std::chrono::seconds{15}, access);
  EXPECT_EQ(reply.status, 200);
  const auto parsed = parse_gate_response(reply);
  EXPECT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.message, "OK");

  const RecordedRequest sent = only_request(gate.requests(Host::primary, "/api/v4/futures/usdt/price_orders"));
  EXPECT_EQ(sent.target, "/api/v4/futures/usdt/price_orders?status=open&contract=XRP_USDT&contract=BTC_USDT");
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.header("KEY"), GATE.api_key);
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("SIGN"),
            core::hmac_sha512_hex(GATE.secret_key,
                                  fmt::format("GET\n/api/v4/futures/usdt/price_orders\n{}\n{}\n{}", sent.query,
                                              SHA512_OF_EMPTY, sent.header("Timestamp").value_or(""))));
  EXPECT_THAT(gate.requests(Host::futures), IsEmpty());
  EXPECT_THAT(gate.auth_refusals(), IsEmpty());
}

TEST_F(GateSignedRequest, PostSendsTheSignedBody) {
  gate.on_private("POST", "/api/v4/futures/usdt/orders", KeyUse::write, [](const RecordedRequest&, const FakeApiKey&) {
    return Reply::json(R"({"id":58828,"status":"finished"})", 201);
  });
  gate.on_private("POST", "/api/v4/futures/usdt/dual_mode", KeyUse::write,
                  [](const RecordedRequest&, const FakeApiKey&) { return Reply::json(R"({"in_dual_mode":true})"); });
  const ordered_json body{{"contract", "XRP_USDT"}, {"size", -10}};
  const auto created =
      parse_gate_response(gate_private_request(GATE.api_key, GATE.secret_key, "post", "/api/v4/futures/usdt/orders", {},
                                               body, std::chrono::seconds{15}, access));
  EXPECT_TRUE(created.ok);
  EXPECT_EQ(created.payload["id"], 58828);
  // A POST that carries only a query signs the hash of the empty body.
  EXPECT_TRUE(parse_gate_response(gate_private_request(GATE.api_key, GATE.secret_key, "POST", "/futures/usdt/dual_mode",
                                                       {{"dual_mode", "true"}}, {}, std::chrono::seconds{15}, access))
                  .ok);

  const RecordedRequest order = only_request(gate.requests(Host::primary, "/api/v4/futures/usdt/orders"));
  EXPECT_EQ(order.body, R"({"contract": "XRP_USDT", "size": -10})");
  const RecordedRequest mode = only_request(gate.requests(Host::primary, "/api/v4/futures/usdt/dual_mode"));
  EXPECT_EQ(mode.query, "dual_mode=true");
  EXPECT_EQ(mode.body, "");
  EXPECT_THAT(gate.auth_refusals(), IsEmpty());

  gate.add_api_key(key_of(GATE, /*read_only=*/true));
  const auto refused = parse_gate_response(gate_private_request(
      GATE.api_key, GATE.secret_key, "POST", "/futures/usdt/orders", {}, body, std::chrono::seconds{15}, access));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload["label"], "READ_ONLY");
}

TEST_F(GateSignedRequest, OtherMethodsAreRefusedBeforeSending) {
  try {
    gate_private_request(GATE.api_key, GATE.secret_key, "DELETE", "/futures/usdt/orders", {}, {},
                         std::chrono::seconds{15}, access);
    ADD_FAILURE() << "DELETE was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "지원하지 않는 HTTP method: DELETE");
  }
  EXPECT_THAT(gate.requests(Host::primary), IsEmpty());
}

TEST_F(GateSignedRequest, FakeRejectsTamperedRequests) {
  struct Parts {
    std::string key = GATE.api_key;
    std::string sign_secret = GATE.secret_key;
    double timestamp = static_cast<double>(now_ms()) / 1000.0;
    std::string signed_path = FakeGate::ACCOUNTS_PATH;
    std::string sent_query = "";
    bool with_sign = true;
  };
  struct Case {
    const char* name;
    std::function<void(Parts&)> tamper;
    int status;
    const char* label;
  };
  const std::vector<Case> cases{
      {"untouched", [](Parts&) {}, 200, nullptr},
      {"query added after signing", [](Parts& p) { p.sent_query = "settle=usdt"; }, 401, "INVALID_SIGNATURE"},
      {"path signed without /api/v4", [](Parts& p) { p.signed_path = "/futures/usdt/accounts"; }, 401,
       "INVALID_SIGNATURE"},
      {"signed with another secret", [](Parts& p) { p.sign_secret = "other"; }, 401, "INVALID_SIGNATURE"},
      {"unknown key", [](Parts& p) { p.key = "nobody"; }, 401, "INVALID_KEY"},
      {"timestamp 61 s old", [](Parts& p) { p.timestamp -= 61; }, 401, "REQUEST_EXPIRED"},
      {"no signature", [](Parts& p) { p.with_sign = false; }, 401, "MISSING_REQUIRED_HEADER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts;
    c.tamper(parts);
    const std::string timestamp = core::shortest_decimal(parts.timestamp);
    core::HttpRequest request;
    request.url = gate.server(Host::primary).url(FakeGate::ACCOUNTS_PATH);
    if (!parts.sent_query.empty()) request.url += "?" + parts.sent_query;
    request.headers = {{"KEY", parts.key}, {"Timestamp", timestamp}};
    if (parts.with_sign) {
      request.headers.emplace_back(
          "SIGN", core::hmac_sha512_hex(parts.sign_secret, fmt::format("GET\n{}\n\n{}\n{}", parts.signed_path,
                                                                       SHA512_OF_EMPTY, timestamp)));
    }
    const auto reply = send(request);
    EXPECT_EQ(reply.status, c.status);
    if (c.label != nullptr) {
      EXPECT_EQ(reply.json()["label"], c.label);
    }
    if (c.label != nullptr && std::string(c.label) == "INVALID_SIGNATURE") {
      EXPECT_EQ(reply.json()["message"], "Signature mismatch");
    }
  }
  EXPECT_EQ(gate.auth_refusals().size(), cases.size() - 1);
}

TEST(GateReplies, ReadsEveryKindOfReply) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    const char* message;
  };
  const std::vector<Case> cases{
      {200, R"({"total":"1"})", true, "OK"},
      {201, R"([{"id":1}])", true, "OK"},
      {502, "<html>Bad Gateway</html>", false, "JSON 파싱 실패 (HTTP 502)"},
      {200, "", false, "JSON 파싱 실패 (HTTP 200)"},
      {400, R"({"label":"INVALID_PARAM_VALUE","message":"Invalid request parameter"})", false,
       "Invalid request parameter"},
      {400, R"({"label":"POSITION_HOLDING","message":"","detail":"holding position"})", false, "holding position"},
      {400, R"({"label":"USER_NOT_FOUND"})", false, "USER_NOT_FOUND"},
      {500, R"({"code":7})", false, R"({"code":7})"},
      {404, "[]", false, "HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    core::HttpResponse reply;
    reply.status = c.status;
    reply.body = c.body;
    const auto result = parse_gate_response(reply);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.message, c.message);
    if (result.message.starts_with("JSON")) {
      EXPECT_EQ(result.payload, json(c.body));
    }
  }
}

// A signed request answered with a redirect goes no further: key, signature, passphrase and
// order body stay with the host they were meant for.
TEST_F(SignedRequests, RedirectedSignedRequestsFailAndSendNothingElsewhere) {
  fakes::FakeHttpServer elsewhere;
  elsewhere.on("POST", PathMatch::regex(".*"), Reply::json(R"({"code":"00000","data":{}})"));
  elsewhere.on("GET", PathMatch::regex(".*"), Reply::json(R"({"code":"00000","data":{}})"));
  fakes::FakeHttpServer relay;
  for (const int status : {302, 307, 308}) {
    SCOPED_TRACE(status);
    relay.on("POST", PathMatch::regex(".*"), Reply::text("", status).with_header("Location", elsewhere.url("/x")));
    relay.on("GET", PathMatch::regex(".*"), Reply::text("", status).with_header("Location", elsewhere.url("/x")));
    endpoints.bitget_private = endpoints.bybit_private = endpoints.gate = relay.base_url();
    const ordered_json order = {{"symbol", "XYZUSDT"}, {"side", "sell"}};
    const std::vector<std::function<void()>> calls = {
        [&] { bitget_request(BITGET, "POST", "/api/v2/mix/order/place-order", order, access); },
        [&] { bybit_request(BYBIT, "POST", "/v5/order/create", {}, order, access); },
        [&] {
          gate_private_request(GATE.api_key, GATE.secret_key, "POST", "/futures/usdt/orders", {}, order,
                               std::chrono::seconds{15}, access);
        },
        [&] { bitget_request(BITGET, "GET", "/api/v2/mix/account/accounts?productType=USDT-FUTURES", {}, access); },
    };
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "a redirected signed request was read as an answer";
      } catch (const core::RequestError& error) {
        EXPECT_EQ(error.kind(), core::RequestErrorKind::http_status);
        EXPECT_THAT(error.what(), HasSubstr("redirect refused"));
      }
    }
  }
  EXPECT_EQ(relay.requests().size(), 12U);
  EXPECT_THAT(elsewhere.requests(), IsEmpty());
}

// ---- Balances ------------------------------------------------------------------------------

using ExchangeBalance = SignedRequests;

TEST_F(ExchangeBalance, FetchesAndParsesEachAccount) {
  const FakeUsdtAccount account{1500.0, 12.5, 100.0, 20.0};
  bitget.set_account(account);
  bybit.set_account(account);
  gate.set_account(account);
  const ExchangeAccess own_session{nullptr, endpoints, sleeper};  // the thread's own session

  struct Case {
    Exchange exchange;
    ExchangeCredentials credentials;
    ExchangeAssetSnapshot expected;
  };
  const std::vector<Case> cases{
      {Exchange::BITGET, BITGET, {"USDT", 1512.5, 1392.5}},
      {Exchange::BYBIT, BYBIT, {"USDT", 1512.5, 1380.0}},  // the coin's free amount: wallet − position and order margin
      {Exchange::GATE, GATE, {"USDT", 1500.0, 1392.5}},    // Gate's total leaves unrealised profit out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(settings::to_text(c.exchange));
    const auto fetched = fetch_exchange_assets(c.exchange, c.credentials, own_session);
    EXPECT_TRUE(fetched.ok);
    EXPECT_EQ(fetched.message, "OK");
    EXPECT_EQ(parse_exchange_assets(c.exchange, fetched.payload), c.expected);
    EXPECT_EQ(verify_exchange_credentials(c.exchange, c.credentials, own_session), (Outcome{true, "연결 성공"}));
  }

  const RecordedRequest bitget_sent = bitget.requests(FakeBitget::ACCOUNTS_PATH).at(0);
  EXPECT_EQ(bitget_sent.target, "/api/v2/mix/account/accounts?productType=USDT-FUTURES");
  const RecordedRequest bybit_sent = bybit.requests(FakeBybit::WALLET_BALANCE_PATH).at(0);
  EXPECT_EQ(bybit_sent.query, "accountType=UNIFIED");
  EXPECT_EQ(bybit_sent.header("Content-Type"), std::nullopt);
  EXPECT_EQ(gate.requests(Host::primary, FakeGate::ACCOUNTS_PATH).size(), 2u);
  EXPECT_THAT(bitget.auth_refusals(), IsEmpty());
  EXPECT_THAT(bybit.auth_refusals(), IsEmpty());
  EXPECT_THAT(gate.auth_refusals(), IsEmpty());
}

TEST_F(ExchangeBalance, MissingKeysNeverReachTheNetwork) {
  struct Case {
    Exchange exchange;
    ExchangeCredentials credentials;
    const char* message;
  };
  const std::vector<Case> cases{
      {Exchange::BITGET, {"k", "s", "  "}, "Bitget Passphrase를 입력하세요."},
      {Exchange::BITGET, {"k", " ", "p"}, "API Key / Secret Key를 입력하세요."},
      {Exchange::BYBIT, {"", "s", ""}, "API Key / Secret Key를 입력하세요."},
      {Exchange::GATE, {"k", "", ""}, "API Key / Secret Key를 입력하세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto fetched = fetch_exchange_assets(c.exchange, c.credentials, access);
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.message, c.message);
    EXPECT_TRUE(fetched.payload.is_null());
    EXPECT_EQ(verify_exchange_credentials(c.exchange, c.credentials, access), (Outcome{false, c.message}));
  }
  EXPECT_THAT(bitget.requests(), IsEmpty());
  EXPECT_THAT(bybit.requests(), IsEmpty());
  EXPECT_THAT(gate.requests(Host::primary), IsEmpty());
}

TEST_F(ExchangeBalance, RefusalsAndFailuresGiveTheirTexts) {
  struct Case {
    const char* name;
    Exchange exchange;
    ExchangeCredentials credentials;
    std::function<void()> arrange;
    const char* message;
  };
  const std::vector<Case> cases{
      {"bitget wrong passphrase",
       Exchange::BITGET,
       {BITGET.api_key, BITGET.secret_key, "wrong"},
       [] {},
       "연결 실패: 400 Bad Request (apikey/password is incorrect)"},
      {"bitget wrong secret",
       Exchange::BITGET,
       {BITGET.api_key, "wrong", BITGET.passphrase},
       [] {},
       "연결 실패: 400 Bad Request (sign signature error)"},
      {"bitget 503", Exchange::BITGET, BITGET,
       [&] { bitget.queue_replies(FakeBitget::ACCOUNTS_PATH, {Reply::text("busy", 503)}); },
       "연결 실패: 503 Service Unavailable"},
      {"bitget refusal with HTTP 200", Exchange::BITGET, BITGET,
       [&] { bitget.queue_replies(FakeBitget::ACCOUNTS_PATH, {Reply::json(R"({"code":"40014","msg":""})")}); },
       "40014"},
      {"bitget envelope without code or msg", Exchange::BITGET, BITGET,
       [&] { bitget.queue_replies(FakeBitget::ACCOUNTS_PATH, {Reply::json("{}")}); }, "인증 실패"},
      {"bitget body not JSON", Exchange::BITGET, BITGET,
       [&] { bitget.queue_replies(FakeBitget::ACCOUNTS_PATH, {Reply::text("maintenance")}); },
       "연결 실패: invalid JSON in answer (maintenance)"},
      {"bybit wrong secret", Exchange::BYBIT, {BYBIT.api_key, "wrong", ""}, [] {}, FakeBybit::SIGN_ERROR},
      {"bybit unknown key", Exchange::BYBIT, {"nobody", "s", ""}, [] {}, "API key is invalid."},
      {"bybit 403", Exchange::BYBIT, BYBIT,
       [&] { bybit.queue_replies(FakeBybit::WALLET_BALANCE_PATH, {Reply::text("access too frequent", 403)}); },
       "연결 실패: 403 Forbidden"},
      {"gate wrong secret", Exchange::GATE, {GATE.api_key, "wrong", ""}, [] {}, "Signature mismatch"},
      {"gate no futures account", Exchange::GATE, GATE,
       [&] {
         gate.queue_replies(Host::primary, FakeGate::ACCOUNTS_PATH,
                            {FakeGate::failure("USER_NOT_FOUND", "please transfer funds first")});
       },
       "please transfer funds first"},
      {"gate connection dropped", Exchange::GATE, GATE, [&] { gate.set_host_reply(Host::primary, Reply::dropped()); },
       "연결 실패: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto fetched = fetch_exchange_assets(c.exchange, c.credentials, access);
    EXPECT_FALSE(fetched.ok);
    if (std::string(c.message) == "연결 실패: ") {
      EXPECT_THAT(fetched.message, ::testing::StartsWith(c.message));
      EXPECT_GT(fetched.message.size(), std::string(c.message).size());
    } else {
      EXPECT_EQ(fetched.message, c.message);
    }
    c.arrange();  // queued replies are used up
    EXPECT_EQ(verify_exchange_credentials(c.exchange, c.credentials, access), (Outcome{false, fetched.message}));
    gate.set_host_reply(Host::primary, std::nullopt);
  }
}

// Figures compared to a billionth: the Bybit free amount is a difference of decimals.
void expect_snapshot(const std::optional<ExchangeAssetSnapshot>& actual,
                     const std::optional<ExchangeAssetSnapshot>& expected) {
  ASSERT_EQ(actual.has_value(), expected.has_value());
  if (!actual) return;
  EXPECT_EQ(actual->currency, expected->currency);
  for (const auto& [got, want] :
       {std::pair{actual->total, expected->total}, std::pair{actual->available, expected->available}}) {
    ASSERT_EQ(got.has_value(), want.has_value()) << (got ? *got : -1.0);
    if (got) {
      EXPECT_NEAR(*got, *want, 1e-9);
    }
  }
}

struct ParseCase {
  const char* name;
  Exchange exchange;
  const char* payload;
  std::optional<ExchangeAssetSnapshot> expected;
};

TEST(ExchangeBalanceParsing, ReadsTheFirstUsableFigures) {
  const std::optional<double> none;
  const std::vector<ParseCase> cases{
      {"bitget documented reply", Exchange::BITGET,
       R"({"code":"00000","data":[{"marginCoin":"USDT","available":"1520.4821","crossedMaxAvailable":"1520.4821",
           "accountEquity":"1534.9102","usdtEquity":"1534.910200000000"}]})",
       ExchangeAssetSnapshot{"USDT", 1534.9102, 1520.4821}},
      {"bitget empty and zero figures fall through", Exchange::BITGET,
       R"({"data":[7, {"accountEquity":"","usdtEquity":0,"equity":"99.5","available":false,"crossedMaxAvailable":"0"}]})",
       ExchangeAssetSnapshot{"USDT", 99.5, 0.0}},
      {"bitget chosen figure that is no number", Exchange::BITGET,
       R"({"data":[{"marginCoin":"USDC","accountEquity":"n/a","usdtEquity":"5"}]})",
       ExchangeAssetSnapshot{"USDC", none, none}},
      {"bitget empty data", Exchange::BITGET, R"({"data":[]})", std::nullopt},
      {"bitget data without an object", Exchange::BITGET, R"({"data":[1, "x"]})", std::nullopt},
      {"bybit documented reply", Exchange::BYBIT,
       R"({"retCode":0,"result":{"list":[{"totalEquity":"1541.2231","totalWalletBalance":"1540.9011",
           "totalAvailableBalance":"1521.3355","coin":[{"coin":"USDT","equity":"1541.4012","walletBalance":"1541.0792",
           "locked":"0","totalOrderIM":"0","totalPositionIM":"19.8876","bonus":"0","availableToWithdraw":""}]}]}})",
       ExchangeAssetSnapshot{"USDT", 1541.4012, 1521.1916}},
      {"bybit free amount 0 falls back to the account", Exchange::BYBIT,
       R"({"result":{"list":[{"totalEquity":"100","totalAvailableBalance":"40",
           "coin":[{"coin":"USDT","equity":"0","walletBalance":"60","totalPositionIM":"60","locked":"x"}]}]}})",
       ExchangeAssetSnapshot{"USDT", 100.0, 40.0}},
      {"bybit negative free amount, no account figure: availableToWithdraw", Exchange::BYBIT,
       R"({"result":{"list":[{"totalEquity":"","totalWalletBalance":"80","totalAvailableBalance":"0",
           "coin":[{"coin":"BTC"},{"coin":"USDT","walletBalance":"10","totalPositionIM":"25","availableToWithdraw":"3.5"}]}]}})",
       ExchangeAssetSnapshot{"USDT", 80.0, 3.5}},
      {"bybit without a USDT coin", Exchange::BYBIT,
       R"({"result":{"list":[{"totalEquity":"55","totalAvailableBalance":"","coin":[{"coin":"BTC","equity":"1"}]}]}})",
       ExchangeAssetSnapshot{"USDT", 55.0, none}},
      {"bybit coin without walletBalance", Exchange::BYBIT,
       R"({"result":{"list":[{"totalEquity":"55","coin":[{"coin":"USDT","availableToWithdraw":""}]}]}})",
       ExchangeAssetSnapshot{"USDT", 55.0, none}},
      {"bybit empty list", Exchange::BYBIT, R"({"result":{"list":[]}})", std::nullopt},
      {"bybit result not an object", Exchange::BYBIT, R"({"result":[]})", std::nullopt},
      {"gate zero total takes the available", Exchange::GATE, R"({"total":"0","available":"12.5"})",
       ExchangeAssetSnapshot{"USDT", 12.5, 12.5}},
      {"gate documented reply", Exchange::GATE,
       R"({"currency":"USDT","total":"1540.90","available":"1521.01","cross_available":"1521.01"})",
       ExchangeAssetSnapshot{"USDT", 1540.90, 1521.01}},
      {"gate numeric zeros fall through", Exchange::GATE,
       R"({"total":0,"equity":"7","available":0,"cross_available":"6"})", ExchangeAssetSnapshot{"USDT", 7.0, 6.0}},
      {"gate zero total without available", Exchange::GATE, R"({"total":"0"})",
       ExchangeAssetSnapshot{"USDT", 0.0, none}},
      {"payload not an object", Exchange::GATE, R"(["total"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_snapshot(parse_exchange_assets(c.exchange, json::parse(c.payload)), c.expected);
  }
}

// ---- Secrets -----------------------------------------------------------------------------

TEST_F(ExchangeBalance, NoSecretAppearsInAnyText) {
  const ExchangeCredentials bitget_keys{"KEY-AAAA1111", "SECRET-BBBB2222", "PASS-CCCC3333"};
  const ExchangeCredentials bybit_keys{"KEY-DDDD4444", "SECRET-EEEE5555", ""};
  const ExchangeCredentials gate_keys{"KEY-FFFF6666", "SECRET-GGGG7777", ""};
  bitget.add_api_key(key_of(bitget_keys));
  bybit.add_api_key(key_of(bybit_keys));
  gate.add_api_key(key_of(gate_keys));
  bybit.set_sign_error_echo(true);  // the refusal quotes the signed text, key included

  std::vector<std::string> texts;
  const auto wrong_secret = [](ExchangeCredentials keys) {
    keys.secret_key = "SECRET-WRONG9999";
    return keys;
  };
  for (const auto& [exchange, keys] : {std::pair{Exchange::BITGET, bitget_keys}, std::pair{Exchange::BYBIT, bybit_keys},
                                       std::pair{Exchange::GATE, gate_keys}}) {
    texts.push_back(fetch_exchange_assets(exchange, keys, access).message);
    texts.push_back(verify_exchange_credentials(exchange, wrong_secret(keys), access).message);
  }
  ExchangeCredentials wrong_passphrase = bitget_keys;
  wrong_passphrase.passphrase = "PASS-WRONG8888";
  texts.push_back(fetch_exchange_assets(Exchange::BITGET, wrong_passphrase, access).message);
  texts.push_back(bitget_request(wrong_secret(bitget_keys), "GET",
                                 "/api/v2/mix/account/accounts?productType=USDT-FUTURES", {}, access)
                      .message);
  texts.push_back(bybit_request(wrong_secret(bybit_keys), "GET", FakeBybit::QUERY_API_PATH, {}, {}, access).message);
  // Replies that quote the key back, with and without an error status.
  bitget.queue_replies(FakeBitget::ACCOUNTS_PATH,
                       {Reply::json(R"({"code":"40006","msg":"Invalid ACCESS_KEY KEY-AAAA1111"})", 400),
                        Reply::json(R"({"code":"40006","msg":"Invalid ACCESS_KEY KEY-AAAA1111"})", 400)});
  texts.push_back(fetch_exchange_assets(Exchange::BITGET, bitget_keys, access).message);
  texts.push_back(
      bitget_request(bitget_keys, "GET", "/api/v2/mix/account/accounts?productType=USDT-FUTURES", {}, access).message);
  bybit.queue_replies(FakeBybit::WALLET_BALANCE_PATH,
                      {Reply::json(R"({"retCode":10003,"retMsg":"KEY-DDDD4444 / SECRET-EEEE5555"})", 401)});
  texts.push_back(fetch_exchange_assets(Exchange::BYBIT, bybit_keys, access).message);
  // Transport failures, caught and raised.
  gate.set_host_reply(Host::primary, Reply::dropped());
  texts.push_back(fetch_exchange_assets(Exchange::GATE, gate_keys, access).message);
  try {
    gate_private_request(gate_keys.api_key, gate_keys.secret_key, "GET", "/futures/usdt/accounts", {}, {},
                         std::chrono::seconds{15}, access);
  } catch (const core::RequestError& error) {
    texts.emplace_back(error.what());
  }
  ASSERT_EQ(texts.size(), 14u);
  EXPECT_THAT(texts[1], HasSubstr("sign signature error"));  // the refusals did happen
  EXPECT_THAT(texts[3], HasSubstr("origin_string["));

  std::vector<std::string> secrets{"AAAA1111", "BBBB2222", "CCCC3333",  "DDDD4444", "EEEE5555",
                                   "FFFF6666", "GGGG7777", "WRONG9999", "WRONG8888"};
  for (const auto& request : bitget.requests()) secrets.push_back(request.header("ACCESS-SIGN").value_or("-"));
  for (const auto& request : bybit.requests()) secrets.push_back(request.header("X-BAPI-SIGN").value_or("-"));
  for (const auto& request : gate.requests(Host::primary)) secrets.push_back(request.header("SIGN").value_or("-"));
  for (const auto& text : texts) {
    for (const auto& secret : secrets) EXPECT_THAT(text, Not(HasSubstr(secret))) << text;
  }
}

}  // namespace
}  // namespace kestovan::exchange
