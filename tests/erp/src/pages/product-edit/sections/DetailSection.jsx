// 详情描述: the PC detail description in a rich-text editor. The editor is a hand-written
// stand-in of the ERP's CKEditor 4 (the real one is not bundled): window.CKEDITOR.instances with
// getData/setData, the hidden original text area whose id begins with ckeditor, the toolbar's
// 源码 button that swaps the editing area for div.cke_contents > textarea.cke_source, and the
// editing area itself. Like CKEditor, it builds its own DOM inside a container React leaves
// alone. The flag detail= picks another form of the page:
//   ck (default)  one instance holding the draft's detail
//   ck2           two instances: a short after-sales note first, the detail second
//   tinymce       window.tinymce.editors with getContent/setContent, no CKEditor
//   textarea      only a visible text area with the id ckeditor_detail (no editor object)
//   frame         a same-origin frame holding the source in a text area
//   none          no editor at all
// detail_view=source starts CKEditor in the source view. The form value detail_html follows the
// detail's editor (the note of ck2 is detail_note).
import React, { useEffect, useRef } from 'react';
import { flag } from '../../../common/boot';
import { useEditForm } from '../EditForm';

const NOTE_HTML = '<p>售后说明：七天无理由退换。</p>';

export function absoluteDetailHtml(html) {
  return String(html || '').replace(/src="\/static\//g, `src="${window.location.origin}/static/`);
}

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  Object.entries(props).forEach(([k, v]) => {
    if (k === 'className') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k === 'style') node.style.cssText = v;
    else node.setAttribute(k, v);
  });
  children.forEach((c) => node.appendChild(c));
  return node;
}

// One CKEditor-like instance under root; onChange(data) after every change.
function ckInstance(root, name, index, initial, onChange, sourceView) {
  let data = initial;
  let mode = 'wysiwyg';
  let source = null;
  const original = el('textarea', { id: name, name, style: 'display:none' });
  original.value = data;
  const contents = el('div', { id: `cke_${index}_contents`, className: 'cke_contents cke_reset', style: 'min-height:120px' });
  const button = el('a', { className: 'cke_button cke_button__source cke_button_off', href: 'javascript:void(0)', title: '源码', role: 'button' },
    [el('span', { className: 'cke_button_label cke_button__source_label', text: '源码' })]);
  const chrome = el('div', { id: `cke_${name}`, className: 'cke cke_reset cke_chrome' }, [
    el('div', { className: 'cke_inner' }, [el('span', { className: 'cke_top' }, [el('span', { className: 'cke_toolbox' }, [button])]), contents]),
  ]);
  const changed = () => {
    original.value = data;
    onChange(data);
  };
  const showEditable = () => {
    contents.innerHTML = '';
    const body = el('div', { className: 'cke_wysiwyg_div cke_editable', contenteditable: 'true' });
    body.innerHTML = data;
    contents.appendChild(body);
  };
  const showSource = () => {
    contents.innerHTML = '';
    source = el('textarea', { className: 'cke_source cke_reset cke_enable_context_menu', role: 'textbox', 'aria-label': `所见即所得编辑器, ${name}`, style: 'width:100%;height:240px' });
    source.value = data;
    const sync = () => { data = source.value; changed(); };
    source.addEventListener('input', sync);
    source.addEventListener('change', sync);
    contents.appendChild(source);
  };
  const setMode = (m) => {
    if (m === mode) return;
    if (mode === 'source' && source) data = source.value;
    mode = m;
    if (mode === 'source') showSource();
    else { source = null; showEditable(); }
    button.className = `cke_button cke_button__source ${mode === 'source' ? 'cke_button_on' : 'cke_button_off'}`;
  };
  button.addEventListener('click', () => setMode(mode === 'source' ? 'wysiwyg' : 'source'));
  root.appendChild(original);
  root.appendChild(chrome);
  showEditable();
  if (sourceView) setMode('source');
  return {
    name,
    get mode() { return mode; },
    getData: () => (mode === 'source' && source ? source.value : data),
    setData: (html) => {
      data = String(html);
      if (mode === 'source' && source) source.value = data;
      else showEditable();
      changed();
    },
    setMode,
  };
}

function mountEditor(root, kind, detail, setValue) {
  const sourceView = flag('detail_view', '') === 'source';
  if (kind === 'ck' || kind === 'ck2') {
    const instances = {};
    if (kind === 'ck2') instances.ckeditor_note = ckInstance(root, 'ckeditor_note', 1, NOTE_HTML, (d) => setValue('detail_note', d), sourceView);
    const name = 'ckeditor_detail';
    instances[name] = ckInstance(root, name, kind === 'ck2' ? 2 : 1, detail, (d) => setValue('detail_html', d), sourceView);
    window.CKEDITOR = { version: '4.22-shim', instances };
    return () => { delete window.CKEDITOR; };
  }
  if (kind === 'tinymce') {
    let data = detail;
    const area = el('textarea', { id: 'tinymce_detail', style: 'display:none' });
    area.value = data;
    const body = el('div', { id: 'tinymce_detail_ifr', className: 'tox-edit-area mce-content-body', contenteditable: 'true' });
    body.innerHTML = data;
    root.appendChild(el('div', { className: 'tox tox-tinymce' }, [body]));
    root.appendChild(area);
    window.tinymce = {
      editors: [{
        id: 'tinymce_detail',
        getContent: () => data,
        setContent: (html) => { data = String(html); body.innerHTML = data; area.value = data; setValue('detail_html', data); },
      }],
    };
    return () => { delete window.tinymce; };
  }
  if (kind === 'textarea') {
    const area = el('textarea', { id: 'ckeditor_detail', className: 'detail-source', style: 'width:100%;height:200px' });
    area.value = detail;
    const sync = () => setValue('detail_html', area.value);
    area.addEventListener('input', sync);
    area.addEventListener('change', sync);
    root.appendChild(area);
    return () => {};
  }
  if (kind === 'frame') {
    const frame = el('iframe', { id: 'detailFrame', className: 'detail-frame', style: 'width:100%;height:240px;border:1px solid #ddd' });
    frame.srcdoc = '<!doctype html><html><body><textarea class="detail-source" style="width:95%;height:200px"></textarea></body></html>';
    frame.addEventListener('load', () => {
      const area = frame.contentDocument.querySelector('textarea');
      area.value = detail;
      const sync = () => setValue('detail_html', area.value);
      area.addEventListener('input', sync);
      area.addEventListener('change', sync);
    });
    root.appendChild(frame);
    return () => {};
  }
  root.appendChild(el('div', { className: 'detail-empty', text: '详情编辑器未加载' }));
  return () => {};
}

export default function DetailSection() {
  const { values, setValue } = useEditForm();
  const root = useRef(null);
  const initial = useRef(values.detail_html);
  useEffect(() => mountEditor(root.current, flag('detail', 'ck'), initial.current, setValue), []); // eslint-disable-line react-hooks/exhaustive-deps
  return <div className="detail-editor" ref={root} />;
}
