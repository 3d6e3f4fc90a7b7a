// Ids of the dialogs, shared by their templates and their procedures.
#pragma once

#define IDD_PASSWORD 100 // orvex's password dialog (RT_DIALOG)
#define IDD_CONFIRM 101  // a yes/no question: Yes is DID_OK, No DID_CANCEL
#define IDD_NOTICE 102   // a text alone, shown until the caller ends it
#define IDD_ASKPASS 103  // a whole prompt over a field, OK and Cancel
#define IDE_PASSWORD 200 // the entry field
#define IDT_PROMPT 201   // the wrapped text of a question, notice or prompt
