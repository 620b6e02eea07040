// The `browser` family: the notifications through which the desktop application's browser host
// talks to the kit, and whether browser automation is available.
//
//   callJson browser.reply            {id, ok, result?, error?}   -> true
//   callJson browser.event            {sessionId, method, params?} -> true
//   callJson browser.armed            {sessionId}                 -> {"expectMime","maxBytes"} |
//   null callJson browser.checkRequest     {sessionId, url, kind}      -> {"allow", "reason"?}
//   callJson browser.downloadRefused  {sessionId, reason}         -> true
//   callJson browser.available        (parameters not read)       -> boolean
//   callJsonWithBytes browser.download {sessionId, suggestedName, mimeType, urlChain?} + bytes
//                                                                 -> true
//
// Names match whole and exactly; every other `browser.` name is an unknown method, and so is
// browser.download through callJson. The parameters are read before anything happens (a JSON
// error changes nothing). Replies, events and downloads for unknown ids or sessions are dropped
// and still answer true. The host's notifications run in the run time's host lane, so they are
// never held up by calls that wait for the host. Failures are the kit error Automation.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::browser_sessions {

extern const dispatch::FamilyTable kBrowserFamily;

}  // namespace norva::browser_sessions
