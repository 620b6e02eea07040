/*
 * Keeps the quick reference as one piece of Typst source inside the binary and hands it out
 * unchanged. The fingerprint and the renderer both read it through the same accessor, so they see
 * the same bytes. The markup sets up page, footer and text first, then defines its helpers (ui,
 * prompt, fix, section, header), and uses them only after that, because Typst resolves a name only
 * once it has been defined. An explicit page break parts the overview of the application from the
 * example prompts and remedies.
 */
#include "norva-notebook-tools/src/cheat_sheet.hpp"

namespace norva::notebook_tools {

namespace {

// The raw string ends only at its closing TYPST delimiter, so quotes and backslashes in the markup
// need no escaping. Its opening comment lines are Typst comments: they do not print, but they
// belong to the fingerprint, and editing them renders the sheet anew. Sections are unbreakable
// blocks, so one that no longer fits moves whole to the next column or page. Text added here can
// therefore create a third page, while the tool's description and reply promise two. Each column
// is about 261pt wide: 612pt of paper less two margins of 1.3cm and the 16pt gutter, halved.
constexpr std::string_view kTemplate =
    R"TYPST(// Help content shipped with the application: the printable quick reference.
// It documents the interface of this build and must change together with it.
// create_cheat_sheet renders it deterministically, exactly as written here;
// the model never writes or edits this document.
#let accent = rgb("#1a5f7a")
#let soft = rgb("#eef3f6")
#let muted = rgb("#5a6472")

#set page(
  paper: "us-letter",
  margin: (left: 1.3cm, right: 1.3cm, top: 1.1cm, bottom: 1.5cm),
  footer: [
    #line(length: 100%, stroke: 0.4pt + muted)
    #v(1pt)
    #grid(
      columns: (1fr, auto),
      column-gutter: 16pt,
      align(left + top, text(size: 7.6pt, fill: muted)[
        The shield in the header means the model provider keeps nothing you send (Zero Data
        Retention). The token meter shows how much of this chat's budget is used.
      ]),
      align(right + bottom, text(size: 7.6pt, fill: muted,
        counter(page).display("1 of 1", both: true))),
    )
  ],
)
#set text(size: 10pt, fill: rgb("#1f2430"))
#set par(leading: 0.58em)

// A button, field or value of the application.
#let ui(body) = box(
  fill: soft, inset: (x: 3.5pt, y: 1.8pt), radius: 2pt, baseline: 22%,
  text(font: "DejaVu Sans Mono", size: 8.4pt, body),
)
// An example request to type into a chat.
#let prompt(body) = block(
  width: 100%, fill: soft, radius: 3pt, inset: (x: 8pt, y: 5pt), above: 5pt, below: 5pt,
  text(style: "italic", size: 9.3pt)[“#body”],
)
// A symptom and its remedy.
#let fix(symptom, remedy) = block(breakable: false, above: 7pt)[*#symptom* \ #remedy]
// A titled part of the page, ruled on its left.
#let section(title, body) = block(
  breakable: false, width: 100%, inset: (left: 8pt, top: 1pt, bottom: 1pt),
  stroke: (left: 2pt + accent),
)[
  #text(fill: accent, weight: "bold", size: 11pt, smallcaps(title))
  #v(3pt)
  #body
]

#let header(title, subtitle, note) = {
  grid(
    columns: (1fr, auto),
    [
      #text(size: 18pt, weight: "bold", fill: accent, title)
      #v(8pt, weak: true)
      #text(size: 11pt, fill: muted, subtitle)
    ],
    align(right + bottom, text(size: 7.8pt, fill: muted, note)),
  )
  v(2pt)
  line(length: 100%, stroke: 0.6pt + accent)
  v(8pt)
}

#header([Norva Notebook], [Quick Reference],
  [Open the Guide from the #ui[?] help panel for anything not covered here.])

#columns(2, gutter: 16pt)[
  #section([Getting Around])[
    The sidebar lists your notebooks and their folders; the chat sits beside the open notebook.
    Pick an assistant at the top of the chat. #ui[New chat] starts a clean conversation;
    earlier chats stay in the history list.
  ]
  #v(12pt)
  #section([Notebooks])[
    A notebook holds the documents of one loan or member: upload PDFs, images and
    spreadsheets with #ui[Add files] or by dropping them on the notebook. Each file is split
    into documents and classified; the status chip shows #ui[Importing] until it is ready.
  ]
  #v(12pt)
  #section([Bulk Import — Scan Folder])[
    + Choose #ui[Scan folder] in the sidebar menu.
    + Pick the folder that holds one subfolder per loan or member.
    + Check the preview: one notebook per subfolder, with its account number.
    + Press #ui[Import] and keep working while the files are processed.
  ]
  #v(12pt)
  #section([Recipes])[
    A recipe is a saved procedure that reads a notebook and produces a result: a review, a
    findings list, a report. Run one from #ui[Run recipe] in the notebook toolbar; its results
    appear in the notebook and can be read back in chat.
  ]
  #v(12pt)
  #section([Context Data])[
    Context data is what your institution knows beside the notebooks. Two kinds of import:
    - *Dataset*: a table (CSV or XLSX) such as a rate sheet or a member list, versioned.
    - *Reference file*: a document kept whole, such as a policy or a checklist.
  ]
  #v(12pt)
  #section([How Context Works in a Recipe])[
    A recipe names the roles it needs (for example #ui[rate-sheet]); each role is bound to one
    imported source. Replace the source and the next run uses the new version.
  ]
  #v(12pt)
  #section([Run a Recipe on Many Notebooks])[
    Ask the Batch Runner to find the notebooks, confirm the list, then pick the recipe. A
    report lists what each notebook produced and what failed.
  ]
  #v(12pt)
  #section([Chat Assistants])[
    Each assistant has its own tools: Notebook Q&A reads documents, the Context Assistant
    manages context data, the General Assistant drafts and explains. Your own assistants appear
    under #ui[My assistants].
  ]
]

#pagebreak()

#header([Talking to Norva], [Prompts That Work],
  [Swap in your own member names, loan numbers and dates.])

#section([Your First Import, End to End])[
  + Create a notebook for one loan file with #ui[New notebook].
  + Drop the application, the pay stubs and the credit report on it.
  + Wait until the status chip shows #ui[Ready].
  + Open the chat and choose Notebook Q&A.
  + Ask a question and check the cited document beside the answer.
]
#v(12pt)

#columns(2, gutter: 16pt)[
  #section([The Guide — the in-app help panel])[
    #prompt[How do I import a whole folder of loan files?]
    #prompt[What does the Importing status mean?]
    #prompt[Can I get a printable cheat sheet of how to use the app?]
  ]
  #v(12pt)
  #section([Notebook Q&A])[
    #prompt[What is the borrower's stated monthly income, and where does it come from?]
    #prompt[List every document in this notebook with its type.]
    #prompt[Does the credit report show any late payments in the last two years?]
  ]
  #v(12pt)
  #section([Batch Runner])[
    #prompt[Find the notebooks created last week that are in no folder.]
    #prompt[File them into a folder per creation month.]
    #prompt[Run the income review on the March group.]
  ]
  #v(12pt)
  #section([Context Assistant])[
    #prompt[Import the attached rate sheet as a dataset.]
    #prompt[Which sources are bound to the recipe roles right now?]
  ]
  #v(12pt)
  #section([General Assistant])[
    #prompt[Draft a short note to the member asking for their latest bank statement.]
    #prompt[Make a one-page PDF summary of this conversation.]
  ]
  #v(12pt)
  #section([Prompt Tips])[
    Name the notebook, the document or the period you mean. Ask for the source of a figure.
    Say what shape you want back: a list, a table, a PDF.
  ]
  #v(12pt)
  #section([When Something Looks Stuck])[
    #fix([Run Recipe isn't in the toolbar],
      [Open a notebook first; recipes run on the notebook that is open.])
    #fix([Batch Runner skipped some notebooks],
      [They were still importing. Wait for #ui[Ready] and run the batch again.])
    #fix([A recipe can't find your context data],
      [Bind the recipe's role to an imported source in the Context Assistant.])
    #fix([An import failed partway],
      [The notebook keeps what was imported; add the missing files again.])
  ]
]
)TYPST";

}  // namespace

// The view points at a literal with static storage, so it stays valid for the whole run and
// callers need not copy it. Nothing is filled in here or by create_cheat_sheet, which passes an
// empty object as data: whatever the sheet shows must already stand in the markup.
std::string_view cheat_sheet_template() noexcept { return kTemplate; }

}  // namespace norva::notebook_tools
