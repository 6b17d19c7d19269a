// The program's own pictures, drawn here: the two tray pictures (a database
// cylinder with a network plug on a cable, yellow while no client is
// connected, green while one or more are), the row image (cables meeting at
// a small box) and the outlined triangles that mark the sorted column.
#pragma once

#include <QIcon>
#include <QImage>

namespace qv {

// One image of the tray picture, `size` pixels square.
QImage DrawTrayImage(bool anyConnections, int size);
QImage DrawRowImage(int size);
QImage DrawSortMark(bool ascending, int size);

// The icons in the sizes the desktop asks for; build them once a
// QGuiApplication exists and keep them as long as the widgets using them.
struct Pictures {
    Pictures();

    const QIcon& Tray(bool anyConnections) const { return anyConnections ? TrayBusy : TrayIdle; }
    const QIcon& Mark(bool ascending) const { return ascending ? MarkUp : MarkDown; }

    QIcon TrayIdle;  // no connections
    QIcon TrayBusy;  // one or more
    QIcon Row;
    QIcon MarkUp;
    QIcon MarkDown;
};

}  // namespace qv
