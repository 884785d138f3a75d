import { pathRan } from "./path.js";
import { otherHelper } from "./other.js";

document.body.dataset.result = JSON.stringify([pathRan, globalThis.pathHelper, otherHelper]);
