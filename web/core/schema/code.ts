import CodeBlockLowlight from '@tiptap/extension-code-block-lowlight';
import bash from 'highlight.js/lib/languages/bash';
import css from 'highlight.js/lib/languages/css';
import go from 'highlight.js/lib/languages/go';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import markdown from 'highlight.js/lib/languages/markdown';
import plaintext from 'highlight.js/lib/languages/plaintext';
import python from 'highlight.js/lib/languages/python';
import rust from 'highlight.js/lib/languages/rust';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import { createLowlight } from 'lowlight';

// Only these grammars: the full set would add most of a megabyte.
const GRAMMARS = { javascript, typescript, python, bash, json, css, xml, sql, go, rust, java, yaml, markdown, plaintext };

export const CODE_LANGUAGES = Object.keys(GRAMMARS);

export const lowlight = createLowlight(GRAMMARS);

export const NoteCodeBlock = CodeBlockLowlight.configure({ lowlight, defaultLanguage: 'plaintext' });
