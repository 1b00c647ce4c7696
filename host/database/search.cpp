/*
 * Builds a search query as a tree and evaluates it into one result set, along with a report that
 * lists the query's items and their counts. CSoundseekSearch takes the items in typing order and
 * hands them to the root; each set passes an item down to its current node, which absorbs it or
 * has its parent append a new node. The caller then fetches the pending word nodes one by one and
 * gives each its result before Evaluate combines them from left to right. The scope set belongs to
 * the root, and file type nodes refer to it through the address of its slot. Dropping that set
 * also resets the results and makes the words pending again.
 */
#include "host/database/search.h"

#include <utility>

namespace orbi::db {

// An unknown code gives "Error" and not null, so Dump can join the answer to its text without a
// test.
const char* QueryOperatorName(int code)
{
    switch (code) {
    case kQueryNone: return "NONE";
    case kQueryUnconditional: return "UNCONDITIONAL";
    case kQueryAnd: return "AND";
    case kQueryOr: return "OR";
    case kQueryNot: return "NOT";
    case kQueryContains: return "CONTAINS";
    case kQueryBefore: return "BEFORE";
    case kQueryAfter: return "AFTER";
    case kQueryOpenSet: return "OPEN SET";
    case kQueryCloseSet: return "CLOSE SET";
    default: return "Error";
    }
}

namespace {

// Two spaces for each level. The depth must not be negative: the cast would turn it into an
// enormous length.
std::string Indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }

}  // namespace

// Set node.

CQueryNode* CQuerySetNode::Append(std::unique_ptr<CQueryNode> node)
{
    // The new node becomes the one that receives the following items. Its address is taken before
    // the move empties the pointer.
    current = node.get();
    children.push_back(std::move(node));
    return current;
}

std::unique_ptr<CQueryNode> CQuerySetNode::NewWordNode(QueryItemPtr item, int code)
{
    auto node = std::make_unique<CQueryTermNode>(kWordNode, this);
    node->op = code;
    node->words.push_back(std::move(item));
    return node;
}

std::unique_ptr<CQueryNode> CQuerySetNode::NewOperatorNode(int code)
{
    auto node = std::make_unique<CQueryTermNode>(kOperatorNode, this);
    node->op = code;
    return node;
}

std::unique_ptr<CQueryNode> CQuerySetNode::NewFileNode(int code, std::unique_ptr<CResultSet>* slot)
{
    // Keeps the address of the slot and not the set in it, so a scope set that arrives or is
    // dropped later needs no change to the node.
    auto node = std::make_unique<CQueryTermNode>(kFileNode, this);
    node->fileType = code;
    node->resultSlot = slot;
    return node;
}

void CQuerySetNode::AppendSet()
{
    // At the limit the request is dropped without a word, and the items that follow go to the node
    // that is current already.
    if (depth >= kMaxQueryNesting)
        return;
    Append(std::make_unique<CQuerySetNode>(this, root, depth + 1));
}

void CQuerySetNode::AddWord(QueryItemPtr item)
{
    // There is no current node in a new set or right after a nested set was closed; only then does
    // the set make the node itself. AddOperator, AddFileType and OpenSet follow the same pattern.
    if (current)
        current->AddWord(std::move(item));
    else
        Append(NewWordNode(std::move(item), kQueryNone));
}

void CQuerySetNode::AddOperator(int code)
{
    if (current)
        current->AddOperator(code);
    else
        Append(NewOperatorNode(code));
}

void CQuerySetNode::AddFileType(int code, std::unique_ptr<CResultSet>* slot)
{
    if (current)
        current->AddFileType(code, slot);
    else
        Append(NewFileNode(code, slot));
}

void CQuerySetNode::OpenSet()
{
    if (current)
        current->OpenSet();
    else
        AppendSet();
}

bool CQuerySetNode::CloseSet()
{
    // False means that no nested set is open here, which tells the caller that this set is the
    // innermost one. For "((a))" the first call clears current in the outer set, the second clears
    // it in the root, and a third finds nothing open and answers false.
    if (!current || current->type != kSetNode)
        return false;
    if (!current->CloseSet())
        current = nullptr;  // the innermost open set ends here
    return true;
}

void CQuerySetNode::FreeChildren()
{
    // Cleared first, as it points to one of the nodes about to be destroyed.
    current = nullptr;
    cursor = 0;
    children.clear();
}

void CQuerySetNode::ResetResults()
{
    for (auto& child : children)
        child->ResetResults();
    result.reset();
}

CQueryTermNode* CQuerySetNode::NextPendingWord()
{
    // Goes depth first, left to right. A word node marks itself when it is handed out, so repeated
    // calls walk through all of them and then give null, until ResetResults clears the marks.
    for (auto& child : children) {
        if (CQueryTermNode* node = child->NextPendingWord())
            return node;
    }
    return nullptr;
}

std::string CQuerySetNode::Dump(int level) const
{
    std::string text = Indent(level) + "set " + QueryOperatorName(op);
    if (result)
        text += " [" + std::to_string(result->Size()) + "]";
    text += "\n";
    for (const auto& child : children)
        text += child->Dump(level + 1);
    return text;
}

// Left to right, children sets first; nesting is bounded, so is the recursion.
void CQuerySetNode::EvaluateSet(bool showAllInstruments)
{
    result.reset();
    if (children.empty())
        return;
    // Nested sets must have their results before the loop below reads them; one that already has a
    // result is not evaluated again.
    for (auto& child : children) {
        if (child->type == kSetNode && !child->result)
            static_cast<CQuerySetNode&>(*child).EvaluateSet(showAllInstruments);
    }
    int combineOp = kOpAnd;
    bool pending = false;
    bool anyWord = false;
    for (auto& child : children) {
        if (child->type == kOperatorNode) {
            combineOp = child->op;
            pending = true;
            continue;
        }
        if (child->type == kWordNode)
            anyWord = true;
        if (result) {
            // Without a separate operator node the child's own operator counts. In "a OR b" the
            // operator node took in b and became a word node with OR, so b is united with the copy
            // of a. A separate node remains when a set follows, as in "a OR (b)".
            if (!pending)
                combineOp = child->op;
            // A file type node that comes after the first result is not combined, yet it uses up
            // the operator before it.
            if (child->type != kFileNode)
                result->Combine(child->Result(), combineOp, showAllInstruments);
            combineOp = kOpAnd;
            pending = false;
        } else if (root->hasWords && child->Result()) {
            // The first child with a result is copied, because Combine changes the set it is
            // called on and the child has to keep its own.
            result = std::make_unique<CResultSet>(*child->Result());
        }
    }
    // Only a query without operator or file type items is cut down to the scope here. With no
    // scope set KeepOnly gets null and changes nothing.
    if (!root->structured && anyWord && result)
        result->KeepOnly(root->scopeSet.get());
}

// Root.

void CQueryRoot::AddWord(QueryItemPtr item)
{
    // The report owns a copy while the tree owns the item; twin links the two. A word with a
    // negative value appears in the report but takes no part in the search.
    auto copy = std::make_unique<QueryItem>(item->text, item->value);
    item->twin = copy.get();
    report.push_back(std::move(copy));
    if (item->value < 0)
        return;
    hasWords = true;
    CQuerySetNode::AddWord(std::move(item));
}

void CQueryRoot::AddOperatorItem(QueryItemPtr item)
{
    structured = true;
    // The code must reach the tree before the value is overwritten with -1 for the report.
    CQuerySetNode::AddOperator(item->value);
    item->value = -1;
    report.push_back(std::move(item));
}

void CQueryRoot::AddFileTypeItem(QueryItemPtr item)
{
    structured = true;
    // Appended to the root itself and not to its current node. The count shown is -1 until
    // SetScopeSet fills it in.
    Append(NewFileNode(item->value, &scopeSet));
    item->value = scopeSet ? scopeSet->Size() : -1;
    fileTypeItem = item.get();
    report.push_back(std::move(item));
}

void CQueryRoot::SetScopeSet(std::unique_ptr<CResultSet> set)
{
    // A set already held wins and the new one is discarded; to replace it, call DropScopeSet
    // first.
    if (!scopeSet)
        scopeSet = std::move(set);
    if (fileTypeItem && scopeSet)
        fileTypeItem->value = scopeSet->Size();
}

void CQueryRoot::DropScopeSet()
{
    if (fileTypeItem)
        fileTypeItem->value = -1;
    // Results worked out under the old scope go with it, and the word nodes become pending again.
    ResetResults();
    scopeSet.reset();
    structured = false;
}

void CQueryRoot::ClearWords()
{
    // The nodes go before the report because their words point to items in it. The two raw
    // pointers cleared below also point into the report and would be left dangling.
    FreeChildren();
    report.clear();
    result.reset();
    fileTypeItem = nullptr;
    m_summary = nullptr;
    hasWords = false;
}

void CQueryRoot::PutSummary(std::int32_t value)
{
    // The summary line is made once and put first; later calls change only its value. The pointer
    // survives growth of the report because the items are allocated one by one.
    if (!m_summary) {
        auto summary = std::make_unique<QueryItem>(kSummaryText, 0);
        m_summary = summary.get();
        report.insert(report.begin(), std::move(summary));
    }
    m_summary->value = value;
}

int CQueryRoot::Evaluate(bool showAllInstruments)
{
    // Without words the scope set alone is the answer, and without either the summary shows 0. The
    // return value counts report lines, not files found.
    result.reset();
    if (hasWords)
        EvaluateSet(showAllInstruments);
    else if (scopeSet)
        result = std::make_unique<CResultSet>(*scopeSet);
    // A flat OR appends ids already held: the result counts each file once.
    if (result)
        result->Normalize();
    PutSummary(result ? result->Size() : 0);
    return static_cast<int>(report.size());
}

const std::vector<QueryItemPtr>& CQueryRoot::GetReport()
{
    // Makes sure there is a summary line even before an evaluation, without changing a count that
    // is already shown.
    if (!result)
        PutSummary(m_summary ? m_summary->value : 0);
    return report;
}

// Term node.

void CQueryTermNode::AddWord(QueryItemPtr item)
{
    // A word after a word joins the same node. A word after an operator turns that node into a
    // word node that keeps its operator, which EvaluateSet reads later. A file type node cannot
    // hold words, so a new node is made.
    if (type == kFileNode) {
        parent->Append(parent->NewWordNode(std::move(item), kQueryNone));
        return;
    }
    words.push_back(std::move(item));
    type = kWordNode;
}

void CQueryTermNode::AddOperator(int code)
{
    if (type == kOperatorNode && op == 0)
        op = code;
    else
        parent->Append(parent->NewOperatorNode(code));
}

void CQueryTermNode::AddFileType(int code, std::unique_ptr<CResultSet>* slot)
{
    parent->Append(parent->NewFileNode(code, slot));
}

void CQueryTermNode::OpenSet()
{
    if (type == kOperatorNode) {
        parent->AppendSet();
    } else if (type == kWordNode) {
        // A set opened straight after a word gets an AND put between them; after an operator it is
        // joined by that operator.
        parent->Append(parent->NewOperatorNode(kQueryAnd));
        parent->AppendSet();
    }
}

void CQueryTermNode::ResetResults()
{
    if (type != kFileNode)
        result.reset();
    visited = false;
}

CQueryTermNode* CQueryTermNode::NextPendingWord()
{
    if (type != kWordNode || visited)
        return nullptr;
    visited = true;
    return this;
}

void CQueryTermNode::SetResult(std::unique_ptr<CResultSet> set)
{
    if (type == kFileNode)
        return;
    result = std::move(set);
}

std::string CQueryTermNode::Dump(int level) const
{
    // Indexed by the node type's number, so the order has to follow that enumeration, and a new
    // type needs an entry here.
    static constexpr const char* kTypeNames[] = {"", "set", "", "operator", "word", "file type"};
    std::string text = Indent(level) + kTypeNames[type] + " " + QueryOperatorName(op);
    if (type == kFileNode)
        text += " type " + std::to_string(fileType);
    for (const auto& word : words)
        text += " " + word->text;
    if (Result())
        text += " [" + std::to_string(Result()->Size()) + "]";
    return text + "\n";
}

// Search context.

CSoundseekSearch::~CSoundseekSearch()
{
    // The nodes hold addresses of the root's scope slot and of report items, so they are freed
    // while the root is still whole.
    root->FreeChildren();
}

void CSoundseekSearch::SetScope(std::int32_t id)
{
    // ResetScope sets the scope back to the root number, so the new id is stored after it. Setting
    // the same id again keeps the set already gathered.
    if (root->scopeSet && id != scope)
        ResetScope();
    scope = id;
}

void CSoundseekSearch::Reset()
{
    ResetScope();
    ClearWords();
    scope = kRootNumber;
    fileType = 0;
    fileTypeNegated = 0;
    fileTypeGiven = false;
}

void CSoundseekSearch::ResetScope()
{
    root->DropScopeSet();
    scopeCount = 0;
    pendingWord = nullptr;
    scope = kRootNumber;
    // Says that a scope set must be gathered again; SetScopeSet clears it.
    scopeStale = true;
}

void CSoundseekSearch::ClearWords()
{
    root->ClearWords();
    pendingWord = nullptr;
    lastOperator = 0;
}

void CSoundseekSearch::AddWord(QueryItemPtr item)
{
    // A keyword (value 0 before its lookup) ends the operator's reach: a file type after it
    // is not negated by an earlier NOT.
    const bool keyword = item->value >= 0;
    root->AddWord(std::move(item));
    if (keyword)
        lastOperator = 0;
}

void CSoundseekSearch::AddOperator(QueryItemPtr item)
{
    int code = item->value;
    // Codes outside 1 to 10 are ignored and leave the last operator as it was; 1 and 2 both count
    // as AND.
    if (code < 1 || code > 10)
        return;
    if (code == 1 || code == 2)
        code = kQueryAnd;
    item->value = code;
    lastOperator = code;
    root->AddOperatorItem(std::move(item));
}

void CSoundseekSearch::AddFileType(QueryItemPtr item)
{
    // Must come before the root gets the item: a changed filter drops the scope set, which also
    // clears the root's structured flag, and AddFileTypeItem then sets that flag again.
    SetFileTypeFilter(item->value, lastOperator == kQueryNot);
    lastOperator = 0;
    root->AddFileTypeItem(std::move(item));
}

void CSoundseekSearch::SetFileTypeFilter(int code, bool negated)
{
    // The scope set was gathered for one file type and one sense of NOT; only when both are
    // unchanged can it be kept.
    if (root->scopeSet && (code != fileType || static_cast<int>(negated) != fileTypeNegated)) {
        root->DropScopeSet();
        scope = kRootNumber;
        scopeStale = true;
    }
    fileType = code;
    fileTypeNegated = negated ? 1 : 0;
    fileTypeGiven = true;
}

void CSoundseekSearch::ClearFileType()
{
    if (root->scopeSet) {
        root->DropScopeSet();
        scope = kRootNumber;
        scopeStale = true;
    }
    fileType = 0;
    fileTypeNegated = 0;
    fileTypeGiven = false;
}

void CSoundseekSearch::SetScopeSet(std::unique_ptr<CResultSet> set)
{
    // Null leaves the scope marked stale. The size is read before the set is moved away.
    if (!set)
        return;
    scopeCount = set->Size();
    scopeStale = false;
    root->SetScopeSet(std::move(set));
}

void CSoundseekSearch::OpenSet()
{
    root->OpenSet();
    // An operator before a bracket does not reach a file type inside it: "NOT (" followed by a
    // type does not negate that type.
    lastOperator = 0;
}

void CSoundseekSearch::CloseSet()
{
    root->CloseSet();
    lastOperator = 0;
}

CQueryTermNode* CSoundseekSearch::NextPendingWord()
{
    // Remembered as the node whose result is being gathered, which CResultSetList::CombineInto
    // fills; null once no word is left.
    pendingWord = root->NextPendingWord();
    return pendingWord;
}

}  // namespace orbi::db
