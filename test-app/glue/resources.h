// SPDX-License-Identifier: LGPL-2.1-or-later
// The program's resources, looked up by id as the home platform's resource script keeps them.
// The program defines these; the glue only reads them.
#pragma once
#include <QIcon>
#include <QString>

struct DialogTemplate;

const DialogTemplate& findDialogTemplate(int id);
QString loadString(int id);  // empty for an unknown id
QIcon loadIcon(int id);
