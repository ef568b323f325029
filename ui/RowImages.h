#pragma once

#include <QIcon>

// The two 16x16 row images of the message list, drawn in code so that they
// stay sharp at every scale: 0 a closed envelope, 1 the same envelope with a
// green arrow pointing right (a message the user sent).
QIcon RowImage(int Index);

// The application icon (ui/resources), in every size it is drawn in.
QIcon ApplicationIcon();
