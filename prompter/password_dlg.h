// Ids of the password dialog, shared by its template and its procedure.
#pragma once

#define IDD_PASSWORD 100 // the dialog template (RT_DIALOG)
#define IDE_PASSWORD 200 // its entry field
