#pragma once

#include <QtGlobal>

// A port on 127.0.0.1 where nothing listens (taken and released at once).
quint16 ClosedPort();
