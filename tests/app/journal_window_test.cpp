/*
 * Exercises the journal window through a fixture that builds the main window, opens the journal
 * and writes entries straight to the journal file. Each test then presses buttons it finds by
 * object name. It checks the outcome in three places: the dialogs the fixture records, the main
 * window's log text, and the file read back from disk. Answers and typed texts for dialogs are
 * queued on the fixture's dialogs before the click that asks for them; with nothing queued, a
 * question is answered no. Each test builds its own fixture, so no state carries from one test to
 * the next.
 */
#include "app/journal/journal_window.hpp"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/main_window.hpp"
#include "core/text.hpp"
#include "journal/journal_store.hpp"
#include "support/fake_venue.hpp"
#include "window_fixture.hpp"

namespace {

using kestovan::journal::JournalEntry;
using kestovan::test_support::WindowFixture;

// Builds a live short XRP entry on bybit with fixed times, 100 USDT margin and 10x leverage. Only
// id, strategy, status and entry price vary; tests change further fields such as mode, quantity or
// market on the returned copy.
JournalEntry entry(std::string id, std::string strategy, std::string status, std::optional<double> entry_price) {
  JournalEntry made;
  made.id = std::move(id);
  made.mode = "live";
  made.source = "notice_engine";
  made.status = std::move(status);
  made.strategy_id = std::move(strategy);
  made.symbol = "XRP";
  made.exchange = "bybit";
  made.side = "short";
  made.entry_time = "2024-06-20T10:01:00";
  made.entry_price = entry_price;
  made.margin_usdt = 100.0;
  made.leverage = 10;
  made.created_at = "2024-06-20T10:01:00";
  return made;
}

// The constructor opens the journal window, so its widgets exist before any lookup by name.
// Endpoints default to unreachable ones; only the position-close test passes endpoints pointed at
// a fake venue.
struct JournalFixture : WindowFixture {
  explicit JournalFixture(kestovan::core::Endpoints endpoints = kestovan::test_support::unreachable_endpoints())
      : WindowFixture(std::move(endpoints)) {
    journal_window().open();
  }
  kestovan::app::JournalWindow& journal_window() { return window->journal_window(); }
  template <typename T>
  T* child(const char* name) {
    // Searches only under the journal window's top widget and returns null when no child has that
    // object name, so callers that may miss assert on the result.
    return journal_window().window()->findChild<T*>(QString::fromUtf8(name));
  }
  QTreeWidget* trades() { return child<QTreeWidget>("trade_table"); }
  void add(const JournalEntry& made) {
    // Writes through the journal store to the same file the window reads, bypassing the window.
    // Tests therefore reload, press refresh or request a refresh before they look at the tree.
    kestovan::journal::append_entry(window->files().journal, runtime.sleeper, made);
  }
  void select(const std::string& id) {
    for (int i = 0; i < trades()->topLevelItemCount(); ++i) {
      auto* item = trades()->topLevelItem(i);
      // The id is kept in column 0 under Qt::UserRole. Every row is set, and rows with another id
      // are cleared, so afterwards only the matching row is selected, or none if the id is absent.
      item->setSelected(item->data(0, Qt::UserRole).toString() == QString::fromStdString(id));
    }
  }
  // Reads the file rather than the window's cached entries, so assertions see what was persisted;
  // gives nullopt for a deleted or unknown id.
  std::optional<JournalEntry> stored(const std::string& id) {
    for (const auto& found : kestovan::journal::load_journal(window->files().journal, runtime.sleeper)) {
      if (found.id == id) return found;
    }
    return std::nullopt;
  }
  // Opens the close dialog for the entry, fills it and presses save.
  void close_by_hand(const std::string& id, const QString& entry_text, const QString& exit_text) {
    select(id);
    child<QPushButton>("journal_청산 기록")->click();
    // The dialog is looked up right after the click, so it must already exist as a child of the
    // journal window when the click returns.
    auto* dialog = journal_window().window()->findChild<QDialog*>(QStringLiteral("closeDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("close_entry_price"))->setText(entry_text);
    dialog->findChild<QLineEdit*>(QStringLiteral("close_exit_price"))->setText(exit_text);
    dialog->findChild<QPushButton*>(QStringLiteral("close_save"))->click();
    // Lets pending events run once before the caller asserts on the file, dialogs or log.
    QTest::qWait(0);
  }
};

// Surrounding spaces and grouping commas are accepted, so " 1,234.5 " reads as 1234.5. Empty text,
// zero, negatives, infinity, NaN, the overflowing 1e999 and trailing letters all give nullopt.
TEST(PriceText, OnlyFiniteNumbersAboveZeroAreReadAsPrices) {
  using kestovan::app::parse_price_text;
  EXPECT_EQ(parse_price_text(QStringLiteral(" 1,234.5 ")), 1234.5);
  EXPECT_EQ(parse_price_text(QStringLiteral("0.00001234")), 0.00001234);
  for (const char* text : {"", "0", "-5", "inf", "nan", "1e999", "abc", "12x"}) {
    EXPECT_EQ(parse_price_text(QString::fromUtf8(text)), std::nullopt) << text;
  }
}

TEST(JournalWindow, ClosingByHandNeedsRealPricesAndAnEntryPrice) {
  JournalFixture fixture;
  fixture.add(entry("a", "거래유의전략", "open", std::nullopt));
  fixture.child<QPushButton>("journal_새로고침")->click();
  ASSERT_EQ(fixture.trades()->topLevelItemCount(), 1);

  // The entry text is left empty here, yet each bad exit price draws the exit-price warning, so
  // the exit price is checked first.
  for (const char* bad : {"0", "-5", "inf", "nan", "1e999"}) {
    fixture.close_by_hand("a", {}, QString::fromUtf8(bad));
    EXPECT_EQ(fixture.dialogs.texts_of("warning").back(), QStringLiteral("청산가를 숫자로 입력하세요.")) << bad;
  }
  // With a valid exit of 2, an entry of 0 draws the entry-price warning and the entry stays open.
  fixture.close_by_hand("a", QStringLiteral("0"), QStringLiteral("2"));
  EXPECT_EQ(fixture.dialogs.texts_of("warning").back(), QStringLiteral("진입가를 숫자로 입력하세요."));
  EXPECT_EQ(fixture.stored("a")->status, "open");

  // A blank entry price is refused because the stored entry has no price to fall back on.
  fixture.close_by_hand("a", {}, QStringLiteral("1.8"));
  EXPECT_EQ(fixture.dialogs.texts_of("warning").back(),
            QStringLiteral("진입가가 없어 청산 기록을 저장할 수 없습니다."));
  EXPECT_EQ(fixture.stored("a")->status, "open");

  // "1,800.5" is read as 1800.5, and the entry price typed in the dialog replaces the missing
  // stored one.
  fixture.close_by_hand("a", QStringLiteral("2"), QStringLiteral("1,800.5"));
  const auto closed = fixture.stored("a");
  EXPECT_EQ(closed->status, "closed");
  EXPECT_EQ(closed->entry_price, 2.0);
  EXPECT_EQ(closed->exit_price, 1800.5);
  EXPECT_EQ(closed->exit_reason, "manual");
  // The exit alert goes to the log.
  WAIT_TRUE(fixture.window->log_text().contains(QStringLiteral("수동 청산 (manual)")));

  // Pressing close again on a now-closed entry gives an information note instead of a warning.
  fixture.select("a");
  fixture.child<QPushButton>("journal_청산 기록")->click();
  EXPECT_EQ(fixture.dialogs.texts_of("information").back(), QStringLiteral("이미 청산된 기록입니다."));
}

TEST(JournalWindow, ThePositionCloseIsOfferedForOneOpenLiveEntryAndNamesWhatItCloses) {
  JournalFixture fixture;
  JournalEntry open = entry("a", "거래유의전략", "open", 2.0);
  open.quantity = 12.5;
  JournalEntry paper = entry("c", "거래유의전략", "open", 2.0);
  paper.mode = "paper";
  for (const auto& made :
       {open, entry("b", "거래유의전략", "closed", 2.0), paper, entry("d", "거래유의전략", "error", 2.0)}) {
    fixture.add(made);
  }
  fixture.journal_window().reload_from_disk();
  auto* button = fixture.child<QPushButton>("journal_포지션 청산");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());  // nothing selected
  // Only a, which is open and live, enables the button; closed b, paper c and errored d do not.
  for (const auto& [id, enabled] : {std::pair{"a", true}, {"b", false}, {"c", false}, {"d", false}}) {
    fixture.select(id);
    EXPECT_EQ(button->isEnabled(), enabled) << id;
  }
  fixture.select("a");
  // Adds b to the selection without clearing a, so two rows end up selected.
  for (int i = 0; i < fixture.trades()->topLevelItemCount(); ++i) {
    auto* item = fixture.trades()->topLevelItem(i);
    if (item->data(0, Qt::UserRole).toString() == QStringLiteral("b")) item->setSelected(true);
  }
  ASSERT_EQ(fixture.trades()->selectedItems().size(), 2);
  EXPECT_FALSE(button->isEnabled());  // two rows, one of them open

  fixture.select("a");
  // No answer is queued, so the confirmation is declined: the entry stays open and nothing is
  // logged.
  button->click();  // answered no
  ASSERT_EQ(fixture.dialogs.shown.size(), 1U);
  EXPECT_EQ(fixture.dialogs.shown[0].title, QStringLiteral("포지션 청산"));
  // The text names the exchange as Bybit, shows the side in upper case and takes the quantity from
  // the entry's quantity field.
  EXPECT_EQ(fixture.dialogs.shown[0].text,
            QStringLiteral("거래소 포지션을 시장가로 청산합니다 (reduce-only 주문).\n\n"
                           "거래소: Bybit\n코인: XRP\n방향: SHORT\n수량: 12.5\n\n계속하시겠습니까?"));
  EXPECT_EQ(fixture.stored("a")->status, "open");
  EXPECT_FALSE(fixture.window->log_text().contains(QStringLiteral("포지션 청산 요청")));

  // "청산 기록" says that it only records.
  fixture.child<QPushButton>("journal_청산 기록")->click();
  // The record-only dialog carries a note separating it from the real position close.
  auto* dialog = fixture.journal_window().window()->findChild<QDialog*>(QStringLiteral("closeDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("close_record_note"))->text(),
            QStringLiteral("매매일지에만 기록합니다 — 거래소 포지션은 청산되지 않습니다."));
  dialog->close();
}

// With the engines stopped, the window closes the position itself, off its own thread: a
// refusal is shown and leaves the entry open, a close is shown with its fill and return.
TEST(JournalWindow, WithTheEnginesStoppedThePositionIsClosedFromTheWindow) {
  // The fake venue holds a 12.5 short priced at 1.9, and the fixture's endpoints are pointed at
  // it. Bybit keys are saved so the window has credentials for the venue.
  kestovan::test_support::FakeVenue venue(kestovan::settings::Exchange::BYBIT);
  kestovan::core::Endpoints endpoints = kestovan::test_support::unreachable_endpoints();
  venue.point(endpoints);
  venue.hold("XRP", "short", 12.5);
  venue.state().set_price("XRPUSDT", 1.9);
  JournalFixture fixture(endpoints);
  kestovan::exchange::ExchangeCredentialsStore keys;
  keys.set(kestovan::settings::Exchange::BYBIT, kestovan::test_support::BYBIT_KEYS);
  fixture.window->application().keys().save(keys);
  JournalEntry open = entry("a", "거래유의전략", "open", 2.0);
  open.market = "XRPUSDT";
  open.quantity = 12.5;
  fixture.add(open);
  fixture.journal_window().reload_from_disk();
  auto* button = fixture.child<QPushButton>("journal_포지션 청산");

  // Only the first order is answered with a rate-limit response, giving the refusal path; the
  // second attempt then reaches the venue normally.
  venue.queue(venue.order_path(), {venue.rate_limited()});
  fixture.select("a");
  fixture.dialogs.answers = {true};
  button->click();
  // Waited for because the close runs off the window's thread, and the error dialog appears only
  // when it finishes.
  WAIT_EQ(fixture.dialogs.texts_of("error").size(), 1U);
  EXPECT_TRUE(fixture.dialogs.texts_of("error")[0].startsWith(QStringLiteral("포지션 청산 실패:\n")));
  EXPECT_TRUE(fixture.dialogs.texts_of("error")[0].endsWith(QStringLiteral("매매 기록은 보유중으로 남습니다.")));
  EXPECT_EQ(fixture.stored("a")->status, "open");
  WAIT_TRUE(fixture.window->log_text().contains(QStringLiteral("[오류] 매매일지\n포지션 청산\nBybit XRP SHORT — ")));

  fixture.select("a");
  fixture.dialogs.answers = {true};
  button->click();
  // Checked right after the click: the button is disabled while the background close is still
  // running.
  EXPECT_FALSE(button->isEnabled());  // while the close is under way
  WAIT_EQ(fixture.dialogs.texts_of("information").size(), 1U);
  const auto closed = fixture.stored("a");
  EXPECT_EQ(closed->exit_reason, "manual");
  // The venue position is gone, showing that a real order was sent and not just a record written.
  EXPECT_EQ(venue.state().position_size("XRPUSDT", "short"), 0.0);
  // The expected text is built from the stored exit price and return, so the test does not
  // hard-code the fill price.
  EXPECT_EQ(
      fixture.dialogs.texts_of("information")[0],
      QString::fromStdString(fmt::format("포지션을 청산했습니다.\nBybit XRP SHORT · 수량 12.5\n체결가 {} · 수익률 {}",
                                         kestovan::core::shortest_decimal(*closed->exit_price),
                                         kestovan::core::format_signed_pct(*closed->return_pct))));
  WAIT_TRUE(fixture.window->log_text().contains(QStringLiteral("수동 청산 · ")));  // the exit alert
  // The window's in-memory list was reloaded after the close, not only the file.
  EXPECT_EQ(fixture.journal_window().entries().front().status, "closed");
}

// A price shown for editing reads back as itself: saving it unchanged changes nothing, and
// the return is computed from the price as stored.
TEST(JournalWindow, AnEntryPriceSavedUnchangedKeepsEveryDigit) {
  // These prices stress digit handling: a five-digit price with cents, a seven-digit price and a
  // tiny one.
  for (const double price : {67123.45, 1234567.8, 0.00001234}) {
    SCOPED_TRACE(price);
    JournalFixture fixture;
    fixture.add(entry("a", "거래유의전략", "open", price));
    fixture.journal_window().reload_from_disk();
    fixture.select("a");
    // Makes the edit prompt return its prefilled text unchanged, so the stored value must survive
    // display and parsing exactly.
    fixture.dialogs.keep_initial_text = true;
    fixture.child<QPushButton>("journal_진입가 수정")->click();
    EXPECT_EQ(fixture.stored("a")->entry_price, price);

    fixture.select("a");
    fixture.child<QPushButton>("journal_청산 기록")->click();
    auto* dialog = fixture.journal_window().window()->findChild<QDialog*>(QStringLiteral("closeDialog"));
    ASSERT_NE(dialog, nullptr);
    // Written with 17 significant digits. For a short, the return is (entry − exit) / entry × 100
    // = (p − 0.9p) / p × 100 = 10, checked within 1e-9.
    dialog->findChild<QLineEdit*>(QStringLiteral("close_exit_price"))->setText(QString::number(price * 0.9, 'g', 17));
    dialog->findChild<QPushButton*>(QStringLiteral("close_save"))->click();
    const auto closed = fixture.stored("a");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, "closed");
    EXPECT_EQ(closed->entry_price, price);
    ASSERT_TRUE(closed->return_pct);
    EXPECT_NEAR(*closed->return_pct, 10.0, 1e-9);  // a short, 10 % under its entry
  }
}

TEST(JournalWindow, EditingAndDeletingTheSelectedEntry) {
  JournalFixture fixture;
  fixture.add(entry("a", "거래유의전략", "open", 2.0));
  // Before any reload the tree is empty, so nothing is selected and the edit only asks for a
  // selection.
  fixture.child<QPushButton>("journal_진입가 수정")->click();
  EXPECT_EQ(fixture.dialogs.texts_of("information").back(), QStringLiteral("매매 기록을 선택하세요."));
  fixture.journal_window().reload_from_disk();
  fixture.select("a");
  // A negative price is refused and the stored 2.0 is kept.
  fixture.dialogs.texts = {QStringLiteral("-1")};
  fixture.child<QPushButton>("journal_진입가 수정")->click();
  EXPECT_EQ(fixture.dialogs.texts_of("warning").back(), QStringLiteral("숫자를 입력하세요."));
  EXPECT_EQ(fixture.stored("a")->entry_price, 2.0);
  fixture.select("a");
  fixture.dialogs.texts = {QStringLiteral("2.5")};
  fixture.child<QPushButton>("journal_진입가 수정")->click();
  EXPECT_EQ(fixture.stored("a")->entry_price, 2.5);

  fixture.select("a");
  // No answer is queued, so deletion is declined and the entry remains.
  fixture.child<QPushButton>("journal_선택 삭제")->click();  // answered no
  EXPECT_TRUE(fixture.stored("a"));
  fixture.select("a");
  fixture.dialogs.answers = {true};
  fixture.child<QPushButton>("journal_선택 삭제")->click();
  EXPECT_FALSE(fixture.stored("a"));
  // The confirmation names the entry's symbol and strategy.
  EXPECT_EQ(fixture.dialogs.texts_of("question").back(), QStringLiteral("선택한 기록을 삭제할까요?\nXRP 거래유의전략"));
}

TEST(JournalWindow, FiltersListEveryStrategyAndExportWritesTheWholeJournal) {
  JournalFixture fixture;
  fixture.add(entry("a", "거래유의전략", "open", 2.0));
  fixture.add(entry("b", "디리스트숏", "error", 2.0));
  // An entry the engines record shows without "새로고침".
  fixture.window->request_journal_refresh();
  WAIT_EQ(fixture.trades()->topLevelItemCount(), 2);
  // Setting the filter does not refresh the tree; only the apply button does.
  fixture.journal_window().status_filter.set(std::string_view("보유중"));
  EXPECT_EQ(fixture.trades()->topLevelItemCount(), 2);  // a filter alone does not refresh
  fixture.child<QPushButton>("journal_적용")->click();
  EXPECT_EQ(fixture.trades()->topLevelItemCount(), 1);
  // The status line shows the shown count over the total, here 1 of 2.
  EXPECT_TRUE(fixture.journal_window().filter_status.value().startsWith(QStringLiteral("1/2건 · ")));
  auto* strategies = fixture.child<QComboBox>("strategy_filter");
  // Index 0 is left unchecked; the two strategies follow at 1 and 2 in the order they were added.
  ASSERT_EQ(strategies->count(), 3);
  EXPECT_EQ(strategies->itemText(1), QStringLiteral("거래유의전략"));
  EXPECT_EQ(strategies->itemText(2), QStringLiteral("디리스트숏"));

  kestovan::test_support::TempDir elsewhere;
  const auto target = elsewhere / "export.json";
  fixture.dialogs.texts = {QString::fromStdString(target.string())};
  fixture.child<QPushButton>("journal_export")->click();
  // The export holds both entries even though the filter shows one.
  EXPECT_EQ(kestovan::journal::load_journal(target, fixture.runtime.sleeper).size(), 2U);
  EXPECT_EQ(fixture.dialogs.texts_of("information").back(),
            QStringLiteral("저장했습니다.\n") + QString::fromStdString(target.string()));
}

TEST(JournalWindow, ExportNeverWritesOverAStateFile) {
  JournalFixture fixture;
  fixture.add(entry("a", "거래유의전략", "open", 2.0));
  fixture.journal_window().reload_from_disk();
  const auto journal = fixture.window->files().journal;
  const std::string before = kestovan::test_support::read_text(journal);
  kestovan::test_support::TempDir elsewhere;
  // A symlink outside the state folder that resolves to the journal file.
  std::filesystem::create_symlink(journal, elsewhere / "link.json");
  // Every target is in the state folder once the path is resolved: the journal itself, another
  // state file, a sub/.. path that lands on settings.json, and the symlink. All are refused before
  // anything is written.
  for (const auto& target : {journal, fixture.state.path() / "journal_candles.json",
                             fixture.state.path() / "sub" / ".." / "settings.json", elsewhere / "link.json"}) {
    fixture.dialogs.texts = {QString::fromStdString(target.string())};
    fixture.child<QPushButton>("journal_export")->click();
    EXPECT_TRUE(fixture.dialogs.texts_of("warning").back().startsWith(
        QStringLiteral("프로그램 상태 파일(state 폴더)에는 내보낼 수 없습니다.")))
        << target;
  }
  // The journal is byte-for-byte unchanged, no settings.json was created, and no success note
  // appeared.
  EXPECT_EQ(kestovan::test_support::read_text(journal), before);
  EXPECT_FALSE(std::filesystem::exists(fixture.state.path() / "settings.json"));
  EXPECT_TRUE(fixture.dialogs.texts_of("information").empty());
}

TEST(JournalWindow, AManualCloseNeverOverwritesACloseRecordedMeanwhile) {
  JournalFixture fixture;
  fixture.add(entry("a", "거래유의전략", "open", 2.0));
  fixture.journal_window().reload_from_disk();
  fixture.select("a");
  fixture.child<QPushButton>("journal_청산 기록")->click();
  auto* dialog = fixture.journal_window().window()->findChild<QDialog*>(QStringLiteral("closeDialog"));
  ASSERT_NE(dialog, nullptr);
  // While the dialog is open, reconciliation records the real exit at +5 %.
  ASSERT_TRUE(kestovan::journal::close_entry(fixture.window->files().journal, fixture.runtime.sleeper, "a", 1.9,
                                             std::nullopt, "sync", kestovan::journal::CloseScope::only_open));
  dialog->findChild<QLineEdit*>(QStringLiteral("close_entry_price"))->setText(QStringLiteral("2.1"));
  dialog->findChild<QLineEdit*>(QStringLiteral("close_exit_price"))->setText(QStringLiteral("1.5"));
  dialog->findChild<QPushButton*>(QStringLiteral("close_save"))->click();
  QTest::qWait(0);

  const auto stored = fixture.stored("a");
  // The manual save with 2.1 and 1.5 is dropped: reason, entry price and return all stay as the
  // sync close wrote them.
  EXPECT_EQ(stored->exit_reason, "sync");
  EXPECT_EQ(stored->entry_price, 2.0);
  EXPECT_EQ(stored->return_pct, 5.0);
  EXPECT_EQ(fixture.dialogs.texts_of("information").back(), QStringLiteral("이미 청산된 기록입니다."));
  EXPECT_EQ(fixture.journal_window().entries().front().status, "closed");  // reloaded
  EXPECT_FALSE(fixture.window->log_text().contains(QStringLiteral("수동 청산")));
}

TEST(JournalWindow, AResetNeverWipesOpenLiveEntries) {
  JournalFixture fixture;
  fixture.add(entry("a", "거래유의전략", "open", 2.0));
  const std::string before = kestovan::test_support::read_text(fixture.window->files().journal);
  fixture.child<QPushButton>("journal_reset")->click();
  // Only a single warning is shown: the reset is refused before any confirmation is asked, and the
  // file is untouched.
  ASSERT_EQ(fixture.dialogs.shown.size(), 1U);  // refused before asking
  EXPECT_EQ(fixture.dialogs.shown[0].kind, "warning");
  EXPECT_TRUE(fixture.dialogs.shown[0].text.startsWith(QStringLiteral("보유중인 실매매 기록이 1건 있어")));
  EXPECT_EQ(kestovan::test_support::read_text(fixture.window->files().journal), before);
}

TEST(JournalWindow, ReconciliationWithoutKeysAndWhileBusy) {
  JournalFixture fixture;
  // Called with true and no keys, it shows no dialog; pressing the button instead reports the
  // missing keys.
  fixture.journal_window().reconcile(true);
  EXPECT_TRUE(fixture.dialogs.shown.empty());
  fixture.child<QPushButton>("journal_거래소 동기화")->click();
  EXPECT_EQ(fixture.dialogs.texts_of("information"),
            std::vector<QString>{QStringLiteral("API 키가 설정되어 있지 않습니다.")});
  // While the main window is busy, the button gives a warning instead of the keys note.
  fixture.window->set_busy(true);
  fixture.child<QPushButton>("journal_거래소 동기화")->click();
  EXPECT_EQ(fixture.dialogs.texts_of("warning"), std::vector<QString>{QStringLiteral("다른 작업이 실행 중입니다.")});
  fixture.window->set_busy(false);

  QWidget* first = fixture.journal_window().window();
  // Opening again reuses the same top widget instead of building a new one.
  fixture.journal_window().open();
  EXPECT_EQ(fixture.journal_window().window(), first);
  fixture.child<QPushButton>("charts_all")->click();
  // With an empty journal, the charts button only reports that there is nothing to chart.
  EXPECT_EQ(fixture.dialogs.texts_of("information").back(), QStringLiteral("차트로 표시할 매매 기록이 없습니다."));
}

}  // namespace
