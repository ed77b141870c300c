// Calls into Scheme from the platform: the texts the bridge hands to a
// process (a function applied to numbers and strings, a control's action)
// and the roads they take there. Every value goes in as a number or as a
// string literal, so no text a control or a peer supplies can end the call
// and run code of its own.
// Thread: any; the texts are evaluated later on the target's executer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tlv {

// A literal the reader reads back to exactly these bytes: `\` and `"`
// escaped, every byte outside printable ASCII as \xHH.
std::string scheme_string_literal(std::string_view bytes);

// One argument of a call: a number's text as it stands, or a string that
// goes in as a literal.
struct scheme_call_argument {
  std::string text;
  bool number = false;
};

// "(" function, then " " and each argument, then ")".
std::string scheme_call_text(const std::string& function, const std::vector<scheme_call_argument>& arguments);

// Hands the text to the process of that name: through the shell's REPL
// connection of that name when there is one, else as a silent evaluation
// labelled "IPC CALL". False, with the error line "Bad Process Name", when
// no process has the name.
bool scheme_call_in_process(const std::string& process, const std::string& text);

// A control's action: the text queued in "primary process" as an
// evaluation labelled "IPC CALL", whose reply reaches nobody. False, with
// "Bad Process Name", when that process does not exist.
bool scheme_queue_action(const std::string& text);

}  // namespace tlv
