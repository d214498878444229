/*
 * Runs a script in two passes: the text is first cut into a list of tokens, then a recursive
 * parser evaluates those tokens as it reads them, building no syntax tree. Script variables live
 * as properties of the current context's global object, so they outlast a run and later scripts
 * can read them. Operands travel between the parsing methods with the text that named them and the
 * object they came from, which is how assignments, method calls and dispatched events find their
 * target. Code in a branch not taken is still parsed, with a flag that holds back its effects. The
 * first error recorded stops the run and becomes its message.
 */
#include "platform/cef/engine/test/page_script.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/cef/cef_string.h"

namespace tsq_platform::cef_engine {

namespace {

// Keywords have no kind of their own: they arrive as kIdent and the interpreter tells them apart
// by their text. kEnd closes the list.
enum class Tok { kEnd, kIdent, kString, kNumber, kPunct };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // Identifier, decoded string or punctuation.
  double number = 0;
  // Lets a line break end a statement: in "y = 2" followed by "y" on the next line, the second "y"
  // carries this flag and EndStatement accepts it.
  bool newline_before = false;
};

// Keeps a reference to the script text, so the string must outlive the lexer. The helpers move i_
// past what they consume and leave the reason for a failure in error_.
class Lexer {
 public:
  explicit Lexer(const std::string& code) : s_(code) {}

  // On success the list ends with a kEnd token, even for an empty script. The interpreter relies
  // on it: it looks at the current token without a bounds check and stops moving at the last one.
  bool Tokenize(std::vector<Token>* tokens, std::string* error) {
    bool newline = false;
    while (true) {
      newline = SkipSpace() || newline;
      // SkipSpace returns whether it met a line break, so an unterminated comment can only be
      // noticed through error_.
      if (!error_.empty()) {
        *error = error_;
        return false;
      }
      Token token;
      token.newline_before = newline;
      newline = false;
      if (i_ >= s_.size()) {
        tokens->push_back(token);
        return true;
      }
      const char c = s_[i_];
      if (c == '"' || c == '\'') {
        token.kind = Tok::kString;
        if (!ReadString(c, &token.text)) {
          *error = error_;
          return false;
        }
      } else if (isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && i_ + 1 < s_.size() &&
                  isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
        token.kind = Tok::kNumber;
        char* end = nullptr;
        // strtod takes the longest number it can, exponent included, and its end pointer becomes
        // the next position: "1e3;" gives 1000 and leaves i_ at the ";". A sign is never part of
        // the token; Unary applies it.
        token.number = strtod(s_.c_str() + i_, &end);
        i_ = static_cast<size_t>(end - s_.c_str());
      } else if (isalpha(static_cast<unsigned char>(c)) || c == '_' ||
                 c == '$') {
        token.kind = Tok::kIdent;
        while (i_ < s_.size() && (isalnum(static_cast<unsigned char>(s_[i_])) ||
                                  s_[i_] == '_' || s_[i_] == '$')) {
          token.text.push_back(s_[i_++]);
        }
      } else if (ReadPunct(&token.text)) {
        token.kind = Tok::kPunct;
      } else {
        *error = std::string("Unexpected character '") + c + "' in script";
        return false;
      }
      tokens->push_back(std::move(token));
    }
  }

 private:
  // Returns whether a line break was skipped.
  bool SkipSpace() {
    bool newline = false;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n' || c == '\r') {
        newline = true;
        ++i_;
      } else if (isspace(static_cast<unsigned char>(c))) {
        ++i_;
      } else if (s_.compare(i_, 2, "//") == 0) {
        // The line break itself is left for the next turn of the loop, so a statement followed by
        // a "//" comment still ends at its line.
        while (i_ < s_.size() && s_[i_] != '\n')
          ++i_;
      } else if (s_.compare(i_, 2, "/*") == 0) {
        const size_t end = s_.find("*/", i_ + 2);
        if (end == std::string::npos) {
          error_ = "Unterminated comment in script";
          i_ = s_.size();
          return newline;
        }
        i_ = end + 2;
      } else {
        break;
      }
    }
    return newline;
  }

  // The first match wins, so a longer operator must stand before its own prefixes. With "=" ahead
  // of "===", the text "===" would come out as three assignments. An operator not in the list,
  // such as "<" or "?", makes Tokenize fail.
  bool ReadPunct(std::string* out) {
    static const char* const kPunct[] = {
        "===", "!==", "==", "!=", "&&", "||", "{", "}", "(", ")",
        "[",   "]",   ".",  ",",  ";",  ":",  "=", "-", "+", "!"};
    for (const char* p : kPunct) {
      if (s_.compare(i_, strlen(p), p) == 0) {
        *out = p;
        i_ += strlen(p);
        return true;
      }
    }
    return false;
  }

  // Reads exactly |digits| hex digits and moves i_ only when all of them are valid, so a caller
  // can still go back after a failure. |value| may hold a partial number then. "00e9" builds up as
  // 0, 0, 14, 14 * 16 + 9 = 233.
  bool ReadHex(size_t digits, uint32_t* value) {
    if (i_ + digits > s_.size())
      return false;
    *value = 0;
    for (size_t k = 0; k < digits; ++k) {
      const char h = s_[i_ + k];
      if (!isxdigit(static_cast<unsigned char>(h)))
        return false;
      *value = *value * 16 +
               static_cast<uint32_t>(isdigit(static_cast<unsigned char>(h))
                                         ? h - '0'
                                         : (tolower(h) - 'a' + 10));
    }
    i_ += digits;
    return true;
  }

  // Starts on the opening quote and ends just past the closing one. Bytes that are not part of an
  // escape are copied as they are, so UTF-8 text passes through unchanged.
  bool ReadString(char quote, std::string* out) {
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == quote)
        return true;
      if (c == '\n' || c == '\r') {
        error_ = "Line break inside a string literal";
        return false;
      }
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (i_ >= s_.size())
        break;
      const char e = s_[i_++];
      uint32_t cp = 0;
      switch (e) {
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'v':
          out->push_back('\v');
          break;
        case '0':
          out->push_back('\0');
          break;
        case '\r':
          // A backslash before CR LF continues the line once, so the LF has to be swallowed too;
          // left in place it would count as a line break inside the literal.
          if (i_ < s_.size() && s_[i_] == '\n')
            ++i_;
          break;
        case '\n':
          break;  // A line continuation adds nothing.
        case 'x':
          if (!ReadHex(2, &cp)) {
            error_ = "Bad \\x escape in a string literal";
            return false;
          }
          AppendUtf8(out, cp);
          break;
        case 'u':
          if (i_ < s_.size() && s_[i_] == '{') {
            const size_t close = s_.find('}', i_);
            if (close == std::string::npos || close == i_ + 1 ||
                close - i_ > 7) {
              error_ = "Bad \\u{} escape in a string literal";
              return false;
            }
            ++i_;
            if (!ReadHex(close - i_, &cp)) {
              error_ = "Bad \\u{} escape in a string literal";
              return false;
            }
            // ReadHex stopped on the "}", which the search above has already found there.
            ++i_;
          } else if (!ReadHex(4, &cp)) {
            error_ = "Bad \\u escape in a string literal";
            return false;
          } else if (cp >= 0xD800 && cp <= 0xDBFF &&
                     s_.compare(i_, 2, "\\u") == 0) {
            const size_t save = i_;
            i_ += 2;
            uint32_t low = 0;
            if (ReadHex(4, &low) && low >= 0xDC00 && low <= 0xDFFF)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
              i_ = save;
          }
          AppendUtf8(out, cp);
          break;
        default:
          // Covers the escaped quotes and the backslash, and drops the backslash before a
          // character without a special meaning: \q gives "q".
          out->push_back(e);
      }
    }
    error_ = "Unterminated string literal";
    return false;
  }

  const std::string& s_;
  size_t i_ = 0;
  std::string error_;
};

// A value with the text that named it (for dispatch targets), and for a
// member access the object it was read from.
struct Ref {
  // Null for a name or property that was not found. Value() decides what that means, so an
  // assignment or typeof can use the Ref without raising an error.
  CefRefPtr<CefV8Value> value;
  // Begins with a dot at each step, as in ".window.velkorShell"; users strip the first character.
  // Empty for literals and for the results of operators and calls.
  std::string path;
  // For a bare identifier this is the global object, which then serves as the receiver when the
  // name is called.
  CefRefPtr<CefV8Value> holder;  // The object of a member access.
  std::string key;               // The property of a member access.
  bool is_member = false;
  bool is_global_name = false;  // A bare identifier.
  bool is_json = false;         // The built-in JSON object.
};

// A null pointer counts as false, like undefined and null. 0, NaN and the empty string are false;
// objects, arrays and functions are true even when empty.
bool Truthy(CefRefPtr<CefV8Value> v) {
  if (!v || v->IsUndefined() || v->IsNull())
    return false;
  if (v->IsBool())
    return v->GetBoolValue();
  if (v->IsDouble()) {
    const double d = v->GetDoubleValue();
    return d != 0 && !std::isnan(d);
  }
  if (v->IsString())
    return !v->GetStringValue().empty();
  return true;
}

std::string NumberText(double d) {
  if (std::isnan(d))
    return "NaN";
  if (std::isinf(d))
    return d > 0 ? "Infinity" : "-Infinity";
  // The limit of 1e21 keeps the whole-number form at 21 digits plus a sign at most, so it fits the
  // buffer. Whole numbers print without a decimal point, which makes 'a' + 1 give "a1".
  char text[32];
  if (std::trunc(d) == d && std::fabs(d) < 1e21)
    snprintf(text, sizeof(text), "%.0f", d);
  else
    snprintf(text, sizeof(text), "%.17g", d);
  return text;
}

// Used for string concatenation, computed property names, error texts and the input of JSON.parse.
// Arrays are joined recursively, so [1, [2, 3]] becomes "1,2,3".
std::string ToText(CefRefPtr<CefV8Value> v) {
  if (!v || v->IsUndefined())
    return "undefined";
  if (v->IsNull())
    return "null";
  if (v->IsBool())
    return v->GetBoolValue() ? "true" : "false";
  if (v->IsDouble())
    return NumberText(v->GetDoubleValue());
  if (v->IsString())
    return v->GetStringValue().ToString();
  if (v->IsArray()) {
    std::string out;
    for (int i = 0; i < v->GetArrayLength(); ++i)
      out += (i ? "," : "") + ToText(v->GetValue(i));
    return out;
  }
  return v->IsFunction() ? "function" : "[object Object]";
}

bool StrictEquals(CefRefPtr<CefV8Value> a, CefRefPtr<CefV8Value> b) {
  if (!a || !b)
    return !a && !b;
  // Numbers are compared as doubles, so NaN is not equal to itself and 0 equals -0. Other kinds
  // are left to IsSame.
  if (a->IsDouble() && b->IsDouble())
    return a->GetDoubleValue() == b->GetDoubleValue();
  return a->IsSame(b);
}

// One method per precedence level, each consuming its tokens while it computes the value. Two
// fields steer the run: exec_ is false while tokens are only being skipped, and a non-empty error_
// makes the loops stop, so the recursion unwinds without exceptions. |on_event| is held by
// reference and must outlive the object.
class Interpreter {
 public:
  Interpreter(std::vector<Token> tokens, const EventSink& on_event)
      : tokens_(std::move(tokens)), on_event_(on_event) {
    // The global object is taken once, here, so the caller must have entered the context before
    // construction. Without a context Run fails before it reads a token.
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    global_ = context ? context->GetGlobal() : nullptr;
  }

  // Statements take effect as they are reached, so those before an error stay done: "a = 1 b = 2"
  // sets a and then fails at b. |result| may be null and is written only on success.
  bool Run(CefRefPtr<CefV8Value>* result, std::string* error) {
    if (!global_) {
      *error = "No script context";
      return false;
    }
    last_ = CefV8Value::CreateUndefined();
    while (Peek().kind != Tok::kEnd && error_.empty())
      Statement();
    if (!error_.empty()) {
      *error = error_;
      return false;
    }
    if (result)
      *result = last_;
    return true;
  }

 private:
  const Token& Peek() const { return tokens_[pos_]; }
  Token Next() {
    Token token = tokens_[pos_];
    // The final kEnd token is never passed, which keeps Peek in range however often Next is called
    // after the end. The token is returned as a copy, so it stays valid while parsing goes on.
    if (pos_ + 1 < tokens_.size())
      ++pos_;
    return token;
  }
  bool IsPunct(const char* p) const {
    return Peek().kind == Tok::kPunct && Peek().text == p;
  }
  bool IsIdent(const char* word) const {
    return Peek().kind == Tok::kIdent && Peek().text == word;
  }
  bool Expect(const char* p) {
    if (!IsPunct(p)) {
      Fail(std::string("Expected '") + p + "'");
      return false;
    }
    Next();
    return true;
  }
  // Syntax errors always count; errors of meaning only where the code runs.
  void Fail(const std::string& message) {
    // Only the first message is kept, as later ones are often just consequences of it while the
    // recursion unwinds.
    if (error_.empty())
      error_ = message;
  }
  void FailRun(const std::string& message) {
    if (exec_)
      Fail(message);
  }
  CefRefPtr<CefV8Value> Undefined() { return CefV8Value::CreateUndefined(); }

  // A statement may end at ";", before "}", at the end of the script or at a line break. "a = 1 b
  // = 2" has none of these before "b" and fails.
  void EndStatement() {
    if (IsPunct(";"))
      Next();
    else if (Peek().kind != Tok::kEnd && !IsPunct("}") &&
             !Peek().newline_before)
      Fail("Unexpected '" + Peek().text + "' after a statement");
  }

  void Statement() {
    if (IsPunct(";")) {
      Next();
      return;
    }
    // A brace at the start of a statement opens a block, so an object literal there needs
    // parentheses, as in ({a: 1}).
    if (IsPunct("{")) {
      Next();
      while (error_.empty() && !IsPunct("}")) {
        if (Peek().kind == Tok::kEnd) {
          Fail("Unterminated block");
          return;
        }
        Statement();
      }
      Next();
      return;
    }
    if (IsIdent("if")) {
      Next();
      if (!Expect("("))
        return;
      const bool condition = Truthy(Value(Expression()));
      if (!Expect(")"))
        return;
      const bool outer = exec_;
      // Both branches are parsed to find where they end; exec_ picks the one that acts. Combining
      // it with |outer| keeps nested code off: in "if (false) { if (true) x = 1 }" the inner
      // condition cannot switch execution back on.
      exec_ = outer && condition;
      Statement();
      exec_ = outer;
      if (IsIdent("else")) {
        Next();
        exec_ = outer && !condition;
        Statement();
        exec_ = outer;
      }
      return;
    }
    // All three keywords set a property of the global object, whatever block they stand in. A
    // declaration takes one name: after "var a = 1" a comma is rejected by EndStatement.
    if (IsIdent("var") || IsIdent("let") || IsIdent("const")) {
      Next();
      if (Peek().kind != Tok::kIdent) {
        Fail("Expected a name after a declaration");
        return;
      }
      const std::string name = Next().text;
      CefRefPtr<CefV8Value> value = Undefined();
      if (IsPunct("=")) {
        Next();
        value = Value(Expression());
      }
      // After an error |value| may be just a placeholder, so nothing is stored then.
      if (exec_ && error_.empty())
        global_->SetValue(name, value, V8_PROPERTY_ATTRIBUTE_NONE);
      EndStatement();
      return;
    }
    // Kept as a Ref, not yet a value: "x = 1" must be able to create an unknown x, while a plain
    // "x" must fail. The next token tells which of the two this is.
    Ref target = Expression();
    if (IsPunct("=")) {
      Next();
      // Assignment is a statement here, not an expression, so Expression stops at a second "=" and
      // "a = b = 1" is not accepted.
      CefRefPtr<CefV8Value> value = Value(Expression());
      if (exec_ && error_.empty()) {
        if (target.is_global_name) {
          global_->SetValue(target.key, value, V8_PROPERTY_ATTRIBUTE_NONE);
        } else if (target.is_member && target.holder &&
                   target.holder->IsObject()) {
          target.holder->SetValue(target.key, value,
                                  V8_PROPERTY_ATTRIBUTE_NONE);
        } else {
          Fail("Invalid assignment target");
        }
        last_ = value;
      }
    } else {
      CefRefPtr<CefV8Value> value = Value(target);
      // Statements in a branch not taken leave last_ alone, so the script's result comes from code
      // that ran.
      if (exec_ && value)
        last_ = value;
    }
    EndStatement();
  }

  // The value of |ref|; reading an unknown global name fails where the
  // code runs.
  CefRefPtr<CefV8Value> Value(const Ref& ref) {
    // Gives an undefined value instead of null for anything missing, which lets the operators call
    // methods on their operands without a check. A missing property is simply undefined; an
    // unknown global name is an error where the code runs.
    if (ref.value)
      return ref.value;
    if (ref.is_global_name && !ref.is_json)
      FailRun(ref.key + " is not defined");
    return Undefined();
  }

  // Each level calls the one that binds tighter: Or, And, Equality, Additive, Unary, Postfix,
  // Primary. So "1 + 2 === 3" adds before it compares.
  Ref Expression() { return Or(); }

  Ref Or() {
    Ref left = And();
    while (IsPunct("||") && error_.empty()) {
      Next();
      CefRefPtr<CefV8Value> l = Value(left);
      const bool outer = exec_;
      // The right side has to be parsed in any case, but runs only when the left is falsy. The
      // result is an operand itself, not a boolean: 0 || 'fallback' gives 'fallback'.
      exec_ = outer && !Truthy(l);
      CefRefPtr<CefV8Value> r = Value(And());
      exec_ = outer;
      left = Ref();
      left.value = Truthy(l) ? l : r;
    }
    return left;
  }

  Ref And() {
    Ref left = Equality();
    while (IsPunct("&&") && error_.empty()) {
      Next();
      CefRefPtr<CefV8Value> l = Value(left);
      const bool outer = exec_;
      // Mirrors Or: the right side runs only when the left is truthy, and a falsy left is the
      // result. In "!'' && -3" the left is true, so the result is -3.
      exec_ = outer && Truthy(l);
      CefRefPtr<CefV8Value> r = Value(Equality());
      exec_ = outer;
      left = Ref();
      left.value = Truthy(l) ? r : l;
    }
    return left;
  }

  Ref Equality() {
    Ref left = Additive();
    while (error_.empty() && (IsPunct("===") || IsPunct("!==") ||
                              IsPunct("==") || IsPunct("!="))) {
      const std::string op = Next().text;
      CefRefPtr<CefV8Value> l = Value(left);
      CefRefPtr<CefV8Value> r = Value(Additive());
      bool equal = StrictEquals(l, r);
      // The two-character operators "==" and "!=" differ from the strict ones in one point: null
      // and undefined are equal to each other.
      if (op.size() == 2) {
        const bool l_nullish = l->IsNull() || l->IsUndefined();
        const bool r_nullish = r->IsNull() || r->IsUndefined();
        equal = equal || (l_nullish && r_nullish);
      }
      left = Ref();
      left.value = CefV8Value::CreateBool(op[0] == '=' ? equal : !equal);
    }
    return left;
  }

  Ref Additive() {
    Ref left = Unary();
    // The loop groups from the left, which decides when text takes over: 'a' + 1 + 2 goes through
    // "a1" to "a12", while 1 + 2 + 'a' first adds to 3 and gives "3a".
    while (error_.empty() && (IsPunct("+") || IsPunct("-"))) {
      const std::string op = Next().text;
      CefRefPtr<CefV8Value> l = Value(left);
      CefRefPtr<CefV8Value> r = Value(Unary());
      left = Ref();
      if (op == "+" &&
          (l->IsString() || r->IsString() || l->IsObject() || r->IsObject())) {
        left.value = CefV8Value::CreateString(ToText(l) + ToText(r));
      } else if (l->IsDouble() && r->IsDouble()) {
        const double a = l->GetDoubleValue();
        const double b = r->GetDoubleValue();
        left.value = CefV8Value::CreateDouble(op == "+" ? a + b : a - b);
      } else {
        // Not a syntax error: in skipped code a call yields undefined in place of its real result,
        // and that must not make the script fail.
        FailRun("Unsupported operands of " + op);
        left.value = Undefined();
      }
    }
    return left;
  }

  Ref Unary() {
    Ref ref;
    if (IsPunct("!")) {
      Next();
      // The operand is another Unary, so prefixes can be stacked, as in !!x, and they bind tighter
      // than the operators between two operands.
      ref.value = CefV8Value::CreateBool(!Truthy(Value(Unary())));
      return ref;
    }
    if (IsPunct("-") || IsPunct("+")) {
      const std::string op = Next().text;
      CefRefPtr<CefV8Value> operand = Value(Unary());
      if (!operand->IsDouble()) {
        FailRun("Unary " + op + " needs a number");
        ref.value = Undefined();
        return ref;
      }
      const double v = operand->GetDoubleValue();
      ref.value = CefV8Value::CreateDouble(op == "-" ? -v : v);
      return ref;
    }
    if (IsIdent("typeof")) {
      Next();
      Ref operand = Unary();
      // Reads the value directly instead of through Value(), which would fail for an unknown name.
      // This is why "typeof missing" gives "undefined". Null falls through to "object", as in
      // JavaScript.
      CefRefPtr<CefV8Value> v = operand.value;
      std::string type = "undefined";
      if (operand.is_json)
        type = "object";
      else if (v && !v->IsUndefined())
        type = v->IsBool()       ? "boolean"
               : v->IsDouble()   ? "number"
               : v->IsString()   ? "string"
               : v->IsFunction() ? "function"
                                 : "object";
      ref.value = CefV8Value::CreateString(type);
      return ref;
    }
    return Postfix();
  }

  Ref Postfix() {
    // Works from left to right and hands on the whole Ref, so that Call still sees the object and
    // the path of the member it calls.
    Ref ref = Primary();
    while (error_.empty()) {
      if (IsPunct(".")) {
        Next();
        if (Peek().kind != Tok::kIdent) {
          Fail("Expected a property name after '.'");
          break;
        }
        ref = Member(ref, Next().text);
      } else if (IsPunct("[")) {
        Next();
        CefRefPtr<CefV8Value> key = Value(Expression());
        if (!Expect("]"))
          break;
        ref = Member(ref, ToText(key));
      } else if (IsPunct("(")) {
        ref = Call(ref);
      } else {
        break;
      }
    }
    return ref;
  }

  Ref Member(const Ref& object, const std::string& key) {
    Ref ref;
    ref.is_member = true;
    ref.key = key;
    ref.path = object.path + "." + key;
    // The built-in JSON has no object behind it. Only the path is filled in, and Call recognises
    // ".JSON.parse" and ".JSON.stringify" by it.
    if (object.is_json)
      return ref;
    ref.holder = Value(object);
    // For an unknown name Value() has already recorded "... is not defined"; the message below is
    // then dropped, because the first error is kept.
    if (!ref.holder->IsObject()) {
      FailRun("Cannot read properties of " + ToText(ref.holder) +
              " (reading '" + key + "')");
      return ref;
    }
    // A null value stays null here: Call takes it as the sign that the object has no dispatchEvent
    // of its own.
    ref.value = ref.holder->GetValue(key);
    if (!ref.value && ref.holder->IsArray() && key == "length")
      ref.value = CefV8Value::CreateInt(ref.holder->GetArrayLength());
    return ref;
  }

  // Consumes the list with both parentheses and evaluates from left to right. A comma before the
  // closing parenthesis is accepted.
  bool Arguments(CefV8ValueList* args) {
    if (!Expect("("))
      return false;
    while (error_.empty() && !IsPunct(")")) {
      args->push_back(Value(Expression()));
      if (IsPunct(","))
        Next();
      else if (!IsPunct(")"))
        Fail("Expected ',' or ')' in arguments");
    }
    return Expect(")");
  }

  Ref Call(const Ref& callee) {
    CefV8ValueList args;
    Ref result;
    result.value = Undefined();
    // The arguments are read before the test of exec_, since their tokens must be consumed even
    // when the call is skipped. A skipped call yields undefined and never looks at its callee.
    if (!Arguments(&args) || !exec_)
      return result;
    if (callee.path == ".JSON.parse" || callee.path == ".JSON.stringify") {
      CefRefPtr<CefV8Value> arg = args.empty() ? Undefined() : args[0];
      if (callee.key == "stringify") {
        result.value = CefV8Value::CreateString(V8ToJson(arg).dump());
        return result;
      }
      // The last argument turns off exceptions, so bad input comes back as a discarded value. With
      // no argument the text parsed is "undefined", which is not JSON and fails as well.
      auto json = nlohmann::ordered_json::parse(ToText(arg), nullptr, false);
      if (json.is_discarded()) {
        Fail("Unexpected token in JSON");
        return result;
      }
      result.value = JsonToV8(json);
      return result;
    }
    // Reached only when the object lacks its own dispatchEvent; a native one is called like any
    // other function further down.
    if (callee.is_member && callee.key == "dispatchEvent" && !callee.value &&
        callee.holder) {
      CefRefPtr<CefV8Value> event = args.empty() ? nullptr : args[0];
      CefRefPtr<CefV8Value> type =
          event && event->IsObject() ? event->GetValue("type") : nullptr;
      // An object with a string "type" is enough, which is what New() builds.
      if (!type || !type->IsString()) {
        Fail("dispatchEvent needs an event");
        return result;
      }
      // ".window.velkorShell.dispatchEvent" loses its last step here and its leading dot below, so
      // the sink receives "window.velkorShell".
      std::string target =
          callee.path.substr(0, callee.path.size() - strlen(".dispatchEvent"));
      on_event_(target.empty() ? "window" : target.substr(1),
                type->GetStringValue().ToString(),
                V8ToJson(event->GetValue("detail")));
      result.value = CefV8Value::CreateBool(true);
      return result;
    }
    // Records the error for an unknown name, so the check below returns before "is not a function"
    // could be considered.
    CefRefPtr<CefV8Value> fn = Value(callee);
    if (!error_.empty())
      return result;
    if (!fn->IsFunction()) {
      Fail(
          (callee.path.empty() ? std::string("value") : callee.path.substr(1)) +
          " is not a function");
      return result;
    }
    // The holder becomes the receiver. A null return is taken to mean that the function threw, and
    // its exception text ends the script.
    result.value = fn->ExecuteFunction(callee.holder, args);
    if (!result.value) {
      CefRefPtr<CefV8Exception> exception = fn->GetException();
      Fail(exception ? exception->GetMessage().ToString()
                     : "The function threw");
      result.value = Undefined();
    }
    return result;
  }

  Ref Primary() {
    Ref ref;
    const Token token = Next();
    switch (token.kind) {
      case Tok::kString:
        ref.value = CefV8Value::CreateString(token.text);
        return ref;
      case Tok::kNumber:
        ref.value = CefV8Value::CreateDouble(token.number);
        return ref;
      case Tok::kEnd:
        Fail("Unexpected end of script");
        return ref;
      case Tok::kPunct:
        return PunctPrimary(token);
      case Tok::kIdent:
        break;
    }
    const std::string& word = token.text;
    if (word == "true" || word == "false") {
      ref.value = CefV8Value::CreateBool(word == "true");
    } else if (word == "null") {
      ref.value = CefV8Value::CreateNull();
    } else if (word == "undefined") {
      ref.value = Undefined();
    } else if (word == "window" || word == "self" || word == "globalThis") {
      ref.value = global_;
      ref.path = "." + word;
    } else if (word == "new") {
      return New();
    } else {
      // Words not handled above are treated as names, so unsupported keywords fail when read:
      // "function f() {}" reports "function is not defined".
      ref.is_global_name = true;
      ref.is_json = word == "JSON" && !global_->HasValue("JSON");
      ref.key = word;
      ref.path = "." + word;
      ref.holder = global_;
      // Null for an unknown name: reading it fails in Value, assigning to
      // it creates it.
      ref.value = global_->GetValue(word);
    }
    return ref;
  }

  // The opening token has already been consumed by Primary. Literals are built even in skipped
  // code, as a new object or array changes nothing outside itself.
  Ref PunctPrimary(const Token& token) {
    Ref ref;
    if (token.text == "(") {
      // The inner Ref is returned whole, so a name in parentheses keeps its path and holder.
      ref = Expression();
      Expect(")");
      return ref;
    }
    if (token.text == "{") {
      ref.value = CefV8Value::CreateObject(nullptr, nullptr);
      while (error_.empty() && !IsPunct("}")) {
        const Token key = Next();
        if (key.kind != Tok::kIdent && key.kind != Tok::kString &&
            key.kind != Tok::kNumber) {
          Fail("Expected a property name in an object literal");
          return ref;
        }
        // A numeric key is stored under its text, so {1.0: 'a'} gets the property "1". The colon
        // is required: the shorthand {a} is rejected.
        const std::string name =
            key.kind == Tok::kNumber ? NumberText(key.number) : key.text;
        if (!Expect(":"))
          return ref;
        CefRefPtr<CefV8Value> value = Value(Expression());
        ref.value->SetValue(name, value, V8_PROPERTY_ATTRIBUTE_NONE);
        if (IsPunct(","))
          Next();
        else if (!IsPunct("}"))
          Fail("Expected ',' or '}' in an object literal");
      }
      Expect("}");
      return ref;
    }
    if (token.text == "[") {
      ref.value = CefV8Value::CreateArray(0);
      int index = 0;
      while (error_.empty() && !IsPunct("]")) {
        // An element must be an expression, so the gap in [1,,2] is an error; a trailing comma is
        // fine.
        ref.value->SetValue(index++, Value(Expression()));
        if (IsPunct(","))
          Next();
        else if (!IsPunct("]"))
          Fail("Expected ',' or ']' in an array literal");
      }
      Expect("]");
      return ref;
    }
    Fail("Unexpected '" + token.text + "'");
    return ref;
  }

  Ref New() {
    Ref ref;
    if (Peek().kind != Tok::kIdent) {
      Fail("Expected a constructor after 'new'");
      return ref;
    }
    const std::string name = Next().text;
    if (name != "CustomEvent" && name != "Event") {
      // Raised even in a branch not taken, unlike the missing type below, which counts only where
      // the code runs.
      Fail("Unsupported constructor " + name);
      return ref;
    }
    CefV8ValueList args;
    if (!Arguments(&args))
      return ref;
    if (args.empty() || !args[0]->IsString()) {
      FailRun(name + " needs a type");
      ref.value = Undefined();
      return ref;
    }
    // The event is a plain object: new CustomEvent("fileModified", {detail: {messageId: 0}})
    // becomes {type: "fileModified", detail: {messageId: 0}}. |detail| is null when none is given,
    // and for Event, whose second argument is ignored.
    ref.value = CefV8Value::CreateObject(nullptr, nullptr);
    ref.value->SetValue("type", args[0], V8_PROPERTY_ATTRIBUTE_NONE);
    CefRefPtr<CefV8Value> detail = CefV8Value::CreateNull();
    if (name == "CustomEvent" && args.size() > 1 && args[1]->IsObject() &&
        args[1]->HasValue("detail")) {
      detail = args[1]->GetValue("detail");
    }
    ref.value->SetValue("detail", detail, V8_PROPERTY_ATTRIBUTE_NONE);
    return ref;
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  // A reference to the caller's sink; it is called during Run, in the order in which the events
  // are dispatched.
  const EventSink& on_event_;
  CefRefPtr<CefV8Value> global_;
  CefRefPtr<CefV8Value> last_;
  // False while skipping code that does not run (a branch not taken).
  bool exec_ = true;
  std::string error_;
};

}  // namespace

bool RunPageScript(const std::string& code,
                   const EventSink& on_event,
                   CefRefPtr<CefV8Value>* result,
                   std::string* error) {
  std::vector<Token> tokens;
  std::string message;
  Lexer lexer(code);
  // The whole text is tokenized before anything runs, so a bad character or an unterminated string
  // anywhere means that no statement takes effect. Errors found by the interpreter come after the
  // effects of earlier statements.
  if (!lexer.Tokenize(&tokens, &message)) {
    if (error)
      *error = message;
    return false;
  }
  Interpreter interpreter(std::move(tokens), on_event);
  // The message goes through a local string because |error| may be null.
  if (!interpreter.Run(result, &message)) {
    if (error)
      *error = message;
    return false;
  }
  return true;
}

}  // namespace tsq_platform::cef_engine
