#include "fakes/fake_binance_cms.hpp"

#include <algorithm>
#include <charconv>

namespace kestovan::fakes {

using nlohmann::ordered_json;

namespace {

ordered_json envelope(ordered_json data) {
  ordered_json answer = ordered_json::object();
  answer["code"] = "000000";
  answer["message"] = nullptr;
  answer["messageDetail"] = nullptr;
  answer["data"] = std::move(data);
  answer["success"] = true;
  return answer;
}

void put_dates(ordered_json& object, const CmsArticle& article) {
  if (article.release_date) object["releaseDate"] = *article.release_date;
  if (article.publish_date) object["publishDate"] = *article.publish_date;
}

ordered_json list_entry(const CmsArticle& article) {
  ordered_json entry = ordered_json::object();
  entry["id"] = article.id;
  if (!article.code.empty()) entry["code"] = article.code;
  entry["title"] = article.title;
  entry["type"] = 1;
  put_dates(entry, article);
  return entry;
}

std::optional<std::int64_t> optional_ms(const ordered_json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

}  // namespace

FakeBinanceCms::FakeBinanceCms(int port) : server_(port) {
  server_.on("GET", LIST_PATH, [this](const RecordedRequest& request) { return serve_list(request); });
  server_.on("GET", DETAIL_PATH, [this](const RecordedRequest& request) { return serve_detail(request); });
}

void FakeBinanceCms::add_article(CmsArticle article) {
  const std::lock_guard lock(mutex_);
  articles_.push_back(std::move(article));
}

void FakeBinanceCms::publish_article(CmsArticle article) {
  const std::lock_guard lock(mutex_);
  articles_.insert(articles_.begin(), std::move(article));
}

void FakeBinanceCms::set_list_shape(ListShape shape) {
  const std::lock_guard lock(mutex_);
  shape_ = shape;
}

void FakeBinanceCms::set_list_reply(Reply reply) {
  const std::lock_guard lock(mutex_);
  list_reply_ = std::move(reply);
}

void FakeBinanceCms::set_detail_reply(const std::string& code, Reply reply) {
  const std::lock_guard lock(mutex_);
  detail_replies_.insert_or_assign(code, std::move(reply));
}

void FakeBinanceCms::clear_detail_reply(const std::string& code) {
  const std::lock_guard lock(mutex_);
  detail_replies_.erase(code);
}

void FakeBinanceCms::load_catalog_answer(const ordered_json& answer) {
  const auto& data = answer.at("data");
  const auto& articles = data.contains("articles") ? data.at("articles") : data.at("catalogs").at(0).at("articles");
  for (const auto& item : articles) {
    CmsArticle article;
    article.id = item.at("id");
    article.code = item.value("code", "");
    article.title = item.value("title", "");
    article.release_date = optional_ms(item, "releaseDate");
    article.publish_date = optional_ms(item, "publishDate");
    add_article(std::move(article));
  }
}

void FakeBinanceCms::load_detail_answer(const ordered_json& answer) {
  const auto& data = answer.at("data");
  const std::string code = data.at("code").get<std::string>();
  const std::lock_guard lock(mutex_);
  auto found = std::find_if(articles_.begin(), articles_.end(), [&](const CmsArticle& a) { return a.code == code; });
  if (found == articles_.end()) {
    CmsArticle article;
    article.id = data.at("id");
    article.code = code;
    article.title = data.value("title", "");
    found = articles_.insert(articles_.end(), std::move(article));
  }
  if (const auto release = optional_ms(data, "releaseDate")) found->release_date = release;
  if (const auto publish = optional_ms(data, "publishDate")) found->publish_date = publish;
  found->body = data.value("body", ordered_json(nullptr));
}

std::vector<RecordedRequest> FakeBinanceCms::list_requests() const { return requests_to(LIST_PATH); }

std::vector<RecordedRequest> FakeBinanceCms::detail_requests() const { return requests_to(DETAIL_PATH); }

std::vector<RecordedRequest> FakeBinanceCms::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : server_.requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

Reply FakeBinanceCms::failure(const std::string& code, const std::string& message) {
  ordered_json answer = ordered_json::object();
  answer["code"] = code;
  answer["message"] = message;
  answer["messageDetail"] = nullptr;
  answer["data"] = nullptr;
  answer["success"] = false;
  return Reply::json(answer.dump());
}

Reply FakeBinanceCms::serve_list(const RecordedRequest& request) {
  const std::lock_guard lock(mutex_);
  if (list_reply_) return *list_reply_;

  const auto catalog_id = request.whole_param("catalogId");
  const auto page_no = request.whole_param("pageNo");
  const auto page_size = request.whole_param("pageSize");
  if (!catalog_id || !page_no || !page_size || *page_no < 1 || *page_size < 1 || *page_size > MAX_PAGE_SIZE) {
    return failure();
  }

  ordered_json page = ordered_json::array();
  const std::size_t total = *catalog_id == 161 ? articles_.size() : 0;
  const auto first = static_cast<std::size_t>((*page_no - 1) * *page_size);
  for (std::size_t i = first; i < total && i < first + static_cast<std::size_t>(*page_size); ++i) {
    page.push_back(list_entry(articles_[i]));
  }

  ordered_json data = ordered_json::object();
  if (shape_ == ListShape::articles) {
    data["articles"] = std::move(page);
    data["total"] = total;
  } else {
    ordered_json catalog = ordered_json::object();
    catalog["catalogId"] = *catalog_id;
    catalog["parentCatalogId"] = nullptr;
    catalog["catalogName"] = *catalog_id == 161 ? "Delisting" : "Other";
    catalog["catalogType"] = 1;
    catalog["total"] = total;
    catalog["articles"] = std::move(page);
    catalog["catalogs"] = ordered_json::array();
    data["catalogs"] = ordered_json::array({std::move(catalog)});
  }
  return Reply::json(envelope(std::move(data)).dump());
}

Reply FakeBinanceCms::serve_detail(const RecordedRequest& request) {
  const std::lock_guard lock(mutex_);
  const auto code = request.param("articleCode");
  if (!code || code->empty()) return failure();
  if (const auto scripted = detail_replies_.find(*code); scripted != detail_replies_.end()) return scripted->second;

  const auto found =
      std::find_if(articles_.begin(), articles_.end(), [&](const CmsArticle& a) { return a.code == *code; });
  if (found == articles_.end()) return Reply::json(envelope(nullptr).dump());

  ordered_json article = ordered_json::object();
  article["id"] = found->id;
  article["code"] = found->code;
  article["title"] = found->title;
  article["type"] = 1;
  article["catalogId"] = 161;
  article["catalogName"] = "Delisting";
  put_dates(article, *found);
  article["body"] = found->body;
  return Reply::json(envelope(std::move(article)).dump());
}

}  // namespace kestovan::fakes
