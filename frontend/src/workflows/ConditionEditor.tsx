import { useState } from 'react';
import { Select } from '../controls/Select';
import type { Tag } from '../state/library';
import { TagChip } from '../tags/TagChip';
import { TagCombobox } from '../tags/TagCombobox';
import { isGroup, MAX_GROUP_DEPTH, type ConditionNode } from './workflowModel';

export interface Contact {
  id: string;
  display_name: string;
}

export interface ConditionEditorProps {
  node: ConditionNode;
  onChange: (node: ConditionNode) => void;
  tags: Tag[];
  contacts: Contact[];
  depth: number;
  path: string;
}

function LeafEditor({ node, onChange, tags, contacts, path }: Omit<ConditionEditorProps, 'depth'>) {
  if (node.type === 'has_tag') {
    const tag = tags.find((t) => t.id === node.tag_id);
    return (
      <span className="wf-leaf">
        tag is{' '}
        {node.tag_id === '' ? (
          <TagCombobox exclude={[]} onPick={(picked) => onChange({ type: 'has_tag', tag_id: picked.id })} />
        ) : tag ? (
          <TagChip tag={tag} onRemove={() => onChange({ type: 'has_tag', tag_id: '' })} />
        ) : (
          <em>missing tag</em>
        )}
      </span>
    );
  }
  if (node.type === 'has_participant') {
    const known = node.contact_id === '' || contacts.some((c) => c.id === node.contact_id);
    return (
      <span className="wf-leaf">
        participant is{' '}
        {known ? (
          <Select
            id={`wf-participant-${path}`}
            ariaLabel="Participant"
            value={node.contact_id}
            options={[{ value: '', label: 'Choose a person…' }, ...contacts.map((c) => ({ value: c.id, label: c.display_name }))]}
            onChange={(value) => onChange({ type: 'has_participant', contact_id: value })}
          />
        ) : (
          <em>missing contact</em>
        )}
      </span>
    );
  }
  if (node.type === 'title_contains') {
    return (
      <span className="wf-leaf">
        title contains{' '}
        <input
          className="input"
          placeholder="e.g. design spec"
          value={node.needle}
          onChange={(event) => onChange({ type: 'title_contains', needle: event.target.value })}
        />
      </span>
    );
  }
  return null;
}

/** An all/any group or a single condition; every change hands up a whole new node. */
export function ConditionEditor({ node, onChange, tags, contacts, depth, path }: ConditionEditorProps) {
  const [choosing, setChoosing] = useState(false);
  if (!isGroup(node)) return <LeafEditor node={node} onChange={onChange} tags={tags} contacts={contacts} path={path} />;
  const children = Array.isArray(node.children) ? node.children : [];
  const setChildren = (next: ConditionNode[]) => onChange({ type: node.type, children: next });
  const add = (child: ConditionNode) => {
    setChildren([...children, child]);
    setChoosing(false);
  };
  const nestedStyle =
    depth === 0
      ? undefined
      : { borderLeft: `3px solid var(${node.type === 'all' ? '--gold' : '--gold-text'})`, paddingLeft: 12 };
  return (
    <div className={depth === 0 ? 'wf-group' : 'wf-group wf-group--nested'} style={nestedStyle} data-depth={depth}>
      <div className="wf-group__line">
        <Select
          id={`wf-mode-${path}`}
          ariaLabel="Group match mode"
          value={node.type}
          options={[
            { value: 'all', label: 'ALL of' },
            { value: 'any', label: 'ANY of' },
          ]}
          onChange={(value) => onChange({ type: value as 'all' | 'any', children })}
        />
        {depth === 0 && children.length === 0 ? <span className="meta">No conditions = runs for every recording.</span> : null}
      </div>
      {children.map((child, index) => (
        <div key={`${path}-${index}`} className="wf-group__line">
          <ConditionEditor
            node={child}
            onChange={(next) => setChildren(children.map((c, i) => (i === index ? next : c)))}
            tags={tags}
            contacts={contacts}
            depth={depth + 1}
            path={`${path}-${index}`}
          />
          <button
            type="button"
            className="btn btn--tiny"
            title="Remove"
            aria-label="Remove"
            onClick={() => setChildren(children.filter((_, i) => i !== index))}
          >
            ✕
          </button>
        </div>
      ))}
      <div className="wf-group__line">
        <button type="button" className="btn btn--tiny" aria-expanded={choosing} onClick={() => setChoosing((v) => !v)}>
          + condition
        </button>
        {choosing ? (
          <>
            <button type="button" className="btn btn--tiny" onClick={() => add({ type: 'has_tag', tag_id: '' })}>
              Tag
            </button>
            <button type="button" className="btn btn--tiny" onClick={() => add({ type: 'has_participant', contact_id: '' })}>
              Participant
            </button>
            <button type="button" className="btn btn--tiny" onClick={() => add({ type: 'title_contains', needle: '' })}>
              Title contains
            </button>
          </>
        ) : null}
        {depth < MAX_GROUP_DEPTH ? (
          <button type="button" className="btn btn--tiny" onClick={() => setChildren([...children, { type: 'any', children: [] }])}>
            + group
          </button>
        ) : null}
      </div>
    </div>
  );
}
