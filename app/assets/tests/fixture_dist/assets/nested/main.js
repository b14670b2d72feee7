import { label } from './label.js';

window.__fixtureModuleRan = true;
document.title = label;
