#pragma once
// FakeBinanceCms: the Binance content-management interface ("bapi") on loopback, serving
// the catalogue list and article details of the articles it is given.
//
// It answers like the real service: the envelope {"code":"000000","message":null,
// "messageDetail":null,"success":true,"data":…}, articles newest first in the order added,
// paged by pageNo/pageSize, the list in the current data.catalogs[0] shape or the older
// data.articles shape, "illegal parameter" (code 000002) for a missing or unusable
// catalogId, pageNo or pageSize (a page size above 50 included, which the real service is
// not known to take), and data null for an unknown article code. List and detail answers
// can be replaced by any reply (failure envelopes, 5xx, WAF pages).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.hpp"

namespace kestovan::fakes {

struct CmsArticle {
  nlohmann::ordered_json id;  // as sent: a number, or numeric text
  std::string code;           // "" sends no code member
  std::string title;
  std::optional<std::int64_t> release_date;  // UTC epoch ms, in list and detail when set
  std::optional<std::int64_t> publish_date;  // UTC epoch ms, in list and detail when set
  // The detail's `body` as sent: a JSON text of a node tree, plain text, or a tree value.
  nlohmann::ordered_json body = "";
};

class FakeBinanceCms {
 public:
  enum class ListShape { catalogs, articles };

  static constexpr int MAX_PAGE_SIZE = 50;
  static constexpr const char* LIST_PATH = "/bapi/composite/v1/public/cms/article/catalog/list/query";
  static constexpr const char* DETAIL_PATH = "/bapi/composite/v1/public/cms/article/detail/query";

  explicit FakeBinanceCms(int port = 0);  // port 0: an ephemeral one

  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }

  void add_article(CmsArticle article);      // below the others (older)
  void publish_article(CmsArticle article);  // on top (the newest)
  void set_list_shape(ListShape shape);
  // Every list request gets `reply` instead of a page.
  void set_list_reply(Reply reply);
  // The detail request for `code` gets `reply` instead of the article.
  void set_detail_reply(const std::string& code, Reply reply);
  // The detail request for `code` is answered from the article again.
  void clear_detail_reply(const std::string& code);

  // Adds the articles of a whole catalogue list answer (either shape), in order.
  void load_catalog_answer(const nlohmann::ordered_json& answer);
  // Takes body and dates of a whole detail answer for the article with its code (added
  // when missing).
  void load_detail_answer(const nlohmann::ordered_json& answer);

  std::vector<RecordedRequest> list_requests() const;
  std::vector<RecordedRequest> detail_requests() const;

  // {"code":code,"message":message,"messageDetail":null,"data":null,"success":false}
  static Reply failure(const std::string& code = "000002", const std::string& message = "illegal parameter");

 private:
  Reply serve_list(const RecordedRequest& request);
  Reply serve_detail(const RecordedRequest& request);
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

  mutable std::mutex mutex_;
  std::vector<CmsArticle> articles_;
  ListShape shape_ = ListShape::catalogs;
  std::optional<Reply> list_reply_;
  std::map<std::string, Reply> detail_replies_;
  FakeHttpServer server_;  // last: stops serving before the state above goes away
};

}  // namespace kestovan::fakes
