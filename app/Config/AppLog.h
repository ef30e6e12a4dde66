// The application's log category "App", shared by the configuration, the certificate
// bundle and the other application services.
#pragma once

int AppLogCategory();
