// Sending one command on a CMCP dialog and reading its answer: the dialog's ids go into
// the command header (the peer's id once known), the command travels alone in a request,
// and the handler hears the first reply of the answer, or null when nothing usable came.
// The dialog's owner is kept alive by a reference until the handler has run.
#pragma once

#include <cstdint>

#include "Cmcp/KemCmcpStack.h"

// (dialog, first reply or null, transaction, noResponse: true when nothing came in time,
// false for an unusable answer).
typedef void (*KemCmcpDialogResponseHandler)(KemCmcpDialog* dialog, const KemCmcpReply* reply,
                                             KemTransaction* transaction, bool noResponse);

// Sends body on dialog. Null (nothing sent, handler never called) when the peer's id is
// not known yet and the body is neither conferenceJoin nor subscribe (ERROR "%s missing
// remote dialog ID"), when memory runs out or when the request cannot be sent. handler
// may be null (the answer is only logged).
KemTransaction* KemCmcpDialogSendCommand(KemCmcpDialog* dialog, const KemCmcpCommandBody* body,
                                         KemCmcpDialogResponseHandler handler);
// The transaction layer's callback of the above (context: the response record).
void KemCmcpDialogProcessResponse(KemTransaction* transaction, const KemResponse* response, void* context);
