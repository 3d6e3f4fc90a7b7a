// Dialogs that remember nothing: the yes/no question and the notice that
// askpass callers ask for through SSH_ASKPASS_PROMPT.
#pragma once

// True only when the user chose Yes; No, Esc, Close and a dialog that
// cannot be shown all refuse.
bool AskConfirmation(const char *pszQuestion);
// Shows the text, without a field, until the user or the caller ends it.
void ShowNotice(const char *pszText);
// How SSH_ASKPASS_PROMPT asks the program to answer: a yes/no question
// ("confirm"), a notice ("none"), or a passphrase (anything else).
enum PROMPTKIND { PROMPT_PASSPHRASE, PROMPT_CONFIRM, PROMPT_NOTICE };
PROMPTKIND QueryPromptKind(void);
