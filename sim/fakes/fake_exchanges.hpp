#pragma once
// Loopback fakes of the futures exchanges, public market data and private accounts: FakeBitget (v2 mix),
// FakeBybit (v5 linear) and FakeGate (APIv4 USDT futures, primary and futures-only host).
//
// They answer like the real interfaces (the fakes have no other source of truth than
// the exchanges' documented and observed behaviour):
// - Bitget wraps every answer in {"code","msg","requestTime","data"}; "00000" is success,
//   errors come with HTTP 400 and data null. Candle rows are arrays of strings, times in
//   ms, oldest first, at most 200 per page, the rows at or before endTime.
// - Bybit wraps in {"retCode","retMsg","result","retExtInfo","time"} and answers business
//   errors with HTTP 200. Klines come newest first (limit 1–1000, default 200, the rows at
//   or before end); instruments-info lists only "Trading" instruments unless `status` is
//   given, paged by an opaque cursor.
// - Gate has no envelope: the body is the object or array itself; errors are non-2xx with
//   {"label","message"}. Times in seconds. A candle request covering more than 1000 points
//   is refused (400 INVALID_PARAM_VALUE "Candlestick range too broad…"), and so is one
//   whose `from` lies more than 10000 minutes before the fake's now ("Candlestick too long
//   ago…"). Both hosts serve the same data under /api/v4.
//
// Every fake records the requests it received, and a test can queue replies for a path
// (404, 5xx, delayed replies for time-outs, dropped connections, failure envelopes) that
// answer before the normal service, one per request. Overlapping pages: a set overlap
// makes each candle page reach that many minutes beyond the asked boundary.
//
// The fakes themselves: fake_bitget.hpp, fake_bybit.hpp and fake_gate.hpp over the shared
// trading state of fake_exchange_state.hpp.

#include "fakes/fake_bitget.hpp"
#include "fakes/fake_bybit.hpp"
#include "fakes/fake_gate.hpp"
