/*
 * Builds each page of the object browser as one HTML string. A page method makes a PageWriter,
 * whose constructor writes the head, the title, the logout form and the error; the method then
 * appends its body and ends with Finish. Text, Link, Href and TokenField escape what they are
 * given, while Raw appends it unchanged, so a variable string passed to Raw must have been escaped
 * by the caller. Links are stored as paths under the service, and Href puts the service name in
 * front.
 */
#include "quelo/html_browse_pages.h"

#include <cctype>

#include "lindrel/format.h"
#include "quelo/types.h"

namespace Quelo {
namespace {

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:.3em "
    ".6em;text-align:left;vertical-align:top}"
    "th{background:#eee}.error{color:#a00}.fault{color:#a00;font-style:italic}"
    "header{display:flex;justify-content:space-between;align-items:baseline;"
    "border-bottom:1px solid #bbb;margin-bottom:1em}"
    "pre{margin:0;white-space:pre-wrap}";

// One page: the head, the user's bar with logout, and the body.
class PageWriter {
 public:
  // Keeps a reference to `page`, which must outlive the writer. The title is passed unescaped, as
  // it is escaped here for both places that show it.
  PageWriter(const BrowsePage& page, std::string_view title) : page_(page) {
    html_ += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
    html_ += EscapeHtml(title);
    html_ += "</title><style>";
    html_ += kStyle;
    html_ += "</style></head><body>\n<header><h1>";
    html_ += EscapeHtml(title);
    html_ += "</h1>";
    // An empty user means that nobody is logged in, so there is nothing to log out of.
    if (!page.user.empty()) {
      html_ += "<form method=\"post\" action=\"" + Href("/logout") + "\">";
      html_ += "<span>" + EscapeHtml(page.user) + "</span> ";
      TokenField();
      html_ += "<button type=\"submit\">Log out</button></form>";
    }
    html_ += "</header>\n";
    if (!page.error.empty()) {
      html_ += "<p class=\"error\">" + EscapeHtml(page.error) + "</p>\n";
    }
  }

  // A path under the service, escaped for an attribute.
  std::string Href(std::string_view path) const { return EscapeHtml(page_.serviceName + std::string(path)); }

  // For markup only; nothing is escaped here.
  void Raw(std::string_view html) { html_ += html; }
  void Text(std::string_view text) { html_ += EscapeHtml(text); }
  void Link(const BrowseLink& link) {
    html_ += "<a href=\"" + Href(link.href) + "\">" + EscapeHtml(link.label) + "</a>";
  }
  void Links(const std::vector<BrowseLink>& links) {
    for (size_t i = 0; i < links.size(); ++i) {
      // The break goes before every link but the first, so three links get two breaks and none
      // trails.
      html_ += i == 0 ? "" : "<br>";
      Link(links[i]);
    }
  }
  void TokenField() {
    html_ += "<input type=\"hidden\" name=\"token\" value=\"" + EscapeHtml(page_.formToken) + "\">";
  }

  // Moves the text out, so this must be the last call on a writer.
  std::string Finish() {
    html_ += "</body></html>\n";
    return std::move(html_);
  }

 private:
  const BrowsePage& page_;
  std::string html_;
};

std::string Title(const MoRef& target) {
  return Lindrel::Format("%1 %2", target.GetTypeName(), target.GetValue());
}

// Percent-encodes the id for a query string: letters, digits and - _ . ~ stay, other bytes become
// % and two hex digits. For '<', byte 0x3C, the high half gives '3' and the low half 12 gives 'C',
// so the result is %3C.
std::string ObjectHref(const MoRef& target) {
  std::string href = "/object?id=";
  for (const char c : target.GetValue()) {
    // A plain char may be negative, which std::isalnum does not accept and which would index
    // kDigits out of range after the shift.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      href += c;
    } else {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      href += '%';
      href += kDigits[byte >> 4];
      href += kDigits[byte & 0xF];
    }
  }
  return href;
}

class HtmlPages final : public BrowsePages, public Lindrel::ObjectImpl {
 public:
  std::string Login(const BrowsePage& page) override {
    PageWriter html(page, "Managed object browser");
    html.Raw("<form method=\"post\" action=\"" + html.Href("/login") + "\"><table>");
    html.Raw(
        "<tr><th><label for=\"user\">User</label></th>"
        "<td><input id=\"user\" name=\"user\" autocomplete=\"username\" required></td></tr>");
    // Unlike the user name, the password is not marked as required, so the browser also submits
    // the form with it empty.
    html.Raw(
        "<tr><th><label for=\"password\">Password</label></th>"
        "<td><input id=\"password\" name=\"password\" type=\"password\" "
        "autocomplete=\"current-password\"></td></tr>");
    html.Raw("</table><p><button type=\"submit\">Log in</button></p></form>\n");
    return html.Finish();
  }

  std::string Object(const BrowsePage& page, const MoRef& target,
                     const std::vector<BrowseProperty>& properties,
                     const std::vector<BrowseMethod>& methods) override {
    PageWriter html(page, Title(target));
    html.Raw("<h2>Properties</h2>\n");
    if (properties.empty()) {
      html.Raw("<p>None.</p>\n");
    } else {
      html.Raw("<table><tr><th>Name</th><th>Type</th><th>Value</th></tr>\n");
      for (const BrowseProperty& property : properties) {
        html.Raw("<tr><td>");
        html.Text(property.name);
        html.Raw("</td><td>");
        html.Text(property.type);
        html.Raw("</td><td>");
        // Goes through the same helper as a call's result, so a property that could not be read
        // shows its fault in its own row while the others show their values.
        Value(html, property.value, property.links, property.fault);
        html.Raw("</td></tr>\n");
      }
      html.Raw("</table>\n");
    }
    html.Raw("<h2>Methods</h2>\n");
    if (methods.empty()) {
      html.Raw("<p>None.</p>\n");
    } else {
      html.Raw("<ul>");
      for (const BrowseMethod& method : methods) {
        html.Raw("<li>");
        // The text shown is the label of the link, not `method.name`.
        html.Link(method.form);
        html.Raw("</li>");
      }
      html.Raw("</ul>\n");
    }
    return html.Finish();
  }

  // `action` is an unescaped path such as "/invoke?id=x&name=login"; Href escapes its ampersand
  // for the attribute.
  std::string MethodForm(const BrowsePage& page, const MoRef& target, const ManagedMethod& method,
                         const std::vector<BrowseParam>& params, const std::string& action) override {
    PageWriter html(page, Lindrel::Format("%1.%2", Title(target), method.GetName()));
    BackLink(html, target);
    html.Raw("<form method=\"post\" action=\"" + html.Href(action) + "\">");
    html.TokenField();
    if (params.empty()) {
      html.Raw("<p>No parameters.</p>");
    } else {
      html.Raw("<table><tr><th>Parameter</th><th>Type</th><th>Value</th></tr>\n");
      for (const BrowseParam& param : params) {
        // The label and the field below must build the same id from the name, or clicking the
        // label would no longer select the field.
        html.Raw("<tr><td><label for=\"p-" + EscapeHtml(param.name) + "\">");
        html.Text(param.name);
        html.Raw(param.optional ? "</label> (optional)" : "</label>");
        html.Raw("</td><td>");
        html.Text(param.type);
        html.Raw("</td><td>");
        // Both branches leave the start tag open, because the id, name and placeholder that follow
        // are common to them. The tag is closed further down.
        if (param.secret) {
          html.Raw("<input type=\"password\" autocomplete=\"off\"");
        } else {
          html.Raw("<textarea rows=\"2\" cols=\"60\"");
        }
        html.Raw(" id=\"p-" + EscapeHtml(param.name) + "\" name=\"" + EscapeHtml(param.name) + "\"");
        // A placeholder is only shown; a field left blank is posted empty, not with the hint.
        if (!param.hint.empty()) {
          html.Raw(" placeholder=\"" + EscapeHtml(param.hint) + "\"");
        }
        // An input has no end tag, while a textarea needs one. Nothing may stand between the
        // textarea's tags, as it would become the initial value.
        html.Raw(param.secret ? ">" : "></textarea>");
        html.Raw("</td></tr>\n");
      }
      html.Raw("</table>");
    }
    html.Raw("<p><button type=\"submit\">Invoke</button></p></form>\n");
    return html.Finish();
  }

  std::string Result(const BrowsePage& page, const MoRef& target, const ManagedMethod& method,
                     const std::string& result, const std::vector<BrowseLink>& links,
                     const std::string& fault) override {
    PageWriter html(page, Lindrel::Format("%1.%2", Title(target), method.GetName()));
    BackLink(html, target);
    html.Raw("<h2>Result</h2>\n");
    // A fault wins over any result. The message for no result needs the links to be empty as well,
    // since a result may consist of links alone.
    if (!fault.empty()) {
      html.Raw("<p class=\"fault\">");
      html.Text(fault);
      html.Raw("</p>\n");
    } else if (result.empty() && links.empty()) {
      html.Raw("<p>Done; no result.</p>\n");
    } else {
      Value(html, result, links, "");
    }
    return html.Finish();
  }

  std::string NotFound(const BrowsePage& page) override {
    PageWriter html(page, "Not found");
    html.Raw("<p><a href=\"" + html.Href("/") + "\">Back to the root object</a></p>\n");
    return html.Finish();
  }

 private:
  // The id is encoded twice for two purposes: ObjectHref makes it fit a query, then Link escapes
  // the whole path for the attribute.
  static void BackLink(PageWriter& html, const MoRef& target) {
    html.Raw("<p>");
    html.Link({"Back to " + target.GetValue(), ObjectHref(target)});
    html.Raw("</p>\n");
  }

  static void Value(PageWriter& html, const std::string& value, const std::vector<BrowseLink>& links,
                    const std::string& fault) {
    // With a fault, neither the value nor the links are shown.
    if (!fault.empty()) {
      html.Raw("<span class=\"fault\">");
      html.Text(fault);
      html.Raw("</span>");
      return;
    }
    if (!value.empty()) {
      // Preformatted, so line breaks in the value survive; the style sheet still lets long lines
      // wrap.
      html.Raw("<pre>");
      html.Text(value);
      html.Raw("</pre>");
    }
    html.Links(links);
  }
};

}  // namespace

// Works in one pass over the input, so the ampersand of an inserted reference is not escaped
// again: a<b becomes a&lt;b. Bytes of multi-byte UTF-8 characters match no case and pass through
// unchanged.
std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  // Reserves for text with nothing to escape; the string grows when there is.
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

Lindrel::Ref<BrowsePages> CreateHtmlBrowsePages() { return Lindrel::MakeRef<HtmlPages>(); }

}  // namespace Quelo
