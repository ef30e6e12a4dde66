// Request identifiers: unique within a run and increasing in creation order, from any thread;
// the first is 1.
#pragma once

int ZDGenerateRequestId();
